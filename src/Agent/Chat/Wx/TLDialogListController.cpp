#include "Agent/Chat/Wx/TLDialogListController.h"

#include <dlfcn.h>
#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/Wx/DialogListModel.h"
#include "Agent/Chat/Wx/DialogListRenderer.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

// The list: never focused, from a click or from Tab. GTK's tree view takes
// the focus on a click unless it is told it cannot; the toolkit's own
// switch reaches only the outer scrolled window, so the tree view is told
// through GTK itself, looked up in the library the toolkit already loaded.
class DialogListView : public wxDataViewCtrl {
public:
    DialogListView(wxWindow* parent, const wxSize& size)
        : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, size,
                         wxBORDER_NONE | wxDV_VARIABLE_LINE_HEIGHT | wxDV_NO_HEADER, wxDefaultValidator,
                         "dataviewCtrl") {
        using SetCanFocus = void (*)(void*, int);
        if (auto set = reinterpret_cast<SetCanFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_set_can_focus"))) {
            set(GetHandle(), 0);
            set(GtkGetTreeView(), 0);
        }
        removeRowGaps();
    }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    // GTK's tree view leaves 2 px between rows and 4 px beside cells, painted
    // with its own (selection) colours: rows would be 62 px apart instead of
    // the renderer's 60, and the cell narrower than the row. A style sheet
    // on this tree view alone sets both gaps to 0.
    void removeRowGaps() {
        using NewProvider = void* (*)();
        using LoadFromData = int (*)(void*, const char*, long, void**);
        using StyleContext = void* (*)(void*);
        using AddProvider = void (*)(void*, void*, unsigned);
        using Unref = void (*)(void*);
        auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
        auto load = reinterpret_cast<LoadFromData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
        auto context = reinterpret_cast<StyleContext>(dlsym(RTLD_DEFAULT, "gtk_widget_get_style_context"));
        auto add = reinterpret_cast<AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider"));
        auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
        if (!newProvider || !load || !context || !add || !unref)
            return;
        void* provider = newProvider();
        if (!provider)
            return;
        static constexpr char kStyle[] =
            "treeview { -GtkTreeView-vertical-separator: 0; -GtkTreeView-horizontal-separator: 0; }";
        constexpr unsigned kApplicationPriority = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
        if (load(provider, kStyle, -1, nullptr))
            add(context(GtkGetTreeView()), provider, kApplicationPriority);
        else
            ZLog(TLDialogListController::kLogTag, nullptr, kZLogWarn, "the list's style sheet was refused.");
        unref(provider);
    }
};

}  // namespace

TLDialogListController::TLDialogListController(TLDialogListOwner* owner, wxWindow* parent, TLChat* chat)
    : m_chat(chat ? ZRef<TLChat>(chat) : TLChat::sharedChat()), m_owner(owner) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    int dpiX = 96, dpiY = 96;
    if (TLGUIHelper::readScreenDPI(dpiX, dpiY)) {
        m_dpiX = dpiX;
        m_dpiY = dpiY;
    }
    const double sx = m_dpiX / 96.0;
    const double sy = m_dpiY / 96.0;

    m_dataView = new DialogListView(parent, wxSize(static_cast<int>(200 * sx), -1));
    m_model = new DialogListModel;
    m_dataView->AssociateModel(m_model);
    // The row fills the list's width, so the badge sits at its right end.
    auto* column = new wxDataViewColumn(wxEmptyString, new DialogListRenderer(m_dpiX, m_dpiY), 0,
                                        static_cast<int>(100 * sx), wxALIGN_LEFT, 0);
    m_dataView->AppendColumn(column);
    // Every row has the renderer's height; GTK's tree view measures rows by
    // its text cells unless told.
    (void)m_dataView->SetRowHeight(static_cast<int>(60 * sy));
    m_dataView->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &TLDialogListController::onSelectionChanged, this,
                     m_dataView->GetId());

    const int headerHeight = static_cast<int>(43 * sy);
    m_headerPanel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, headerHeight),
                                wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    m_headerPanel->SetBackgroundColour(wxColour(226, 226, 226));
    m_headerPanel->SetMinSize(wxSize(-1, headerHeight));
    m_headerPanel->SetMaxSize(wxSize(-1, headerHeight));
    auto* headerSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* inner = new wxPanel(m_headerPanel, wxID_ANY, wxDefaultPosition, wxSize(-1, static_cast<int>(42 * sy)),
                              wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    inner->SetBackgroundColour(*wxWHITE);
    auto* innerSizer = new wxBoxSizer(wxVERTICAL);
    m_searchCtrl = new wxSearchCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "searchCtrl");
    m_searchCtrl->SetDescriptiveText(ZLocalizedWxString("Search", "[wx] Agent - label"));
    m_searchCtrl->ShowCancelButton(true);
    innerSizer->Add(m_searchCtrl, 1, wxEXPAND | wxALL, static_cast<int>(10 * sx));
    inner->SetSizer(innerSizer);
    headerSizer->Add(inner, 1, wxEXPAND | wxBOTTOM, 1);
    m_headerPanel->SetSizer(headerSizer);
    innerSizer->Layout();
    headerSizer->Layout();

    reloadData();
    m_searchCtrl->Bind(wxEVT_TEXT, &TLDialogListController::onSearchTextChanged, this, m_searchCtrl->GetId());
}

TLDialogListController::~TLDialogListController() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    m_owner = nullptr;
    if (m_searchCtrl)
        m_searchCtrl->Unbind(wxEVT_TEXT, &TLDialogListController::onSearchTextChanged, this, m_searchCtrl->GetId());
    if (m_dataView)
        m_dataView->Unbind(wxEVT_DATAVIEW_SELECTION_CHANGED, &TLDialogListController::onSelectionChanged, this,
                           m_dataView->GetId());
    m_dataView = nullptr;
    if (m_model)
        m_model->DecRef();
    m_model = nullptr;
}

void TLDialogListController::reloadData() {
    ZLog(kLogTag, nullptr, kZLogDebug, "reload data.");
    filter(m_searchCtrl ? m_searchCtrl->GetValue() : wxString());
}

void TLDialogListController::onSearchTextChanged(wxCommandEvent& event) {
    const wxString text = event.GetString();
    ZLog(kLogTag, nullptr, kZLogDebug, "search text changed to %s.", text.utf8_str().data());
    filter(text);
}

void TLDialogListController::filter(const wxString& text) {
    ZRef<ZString> search = ZStringFromWxString(text);
    ZRef<ZMutableArray> dialogs = m_chat->dialogsMatchingText(search.get());
    m_model->setDialogs(dialogs.get());
    selectActiveDialog();
}

void TLDialogListController::selectActiveDialog() {
    if (!m_chat)
        return;
    ZRef<TLChatDialog> active = m_chat->activeDialog();
    if (!active)
        return;  // the model keeps its selected index
    selectIndex(static_cast<int>(m_model->indexOfDialog(active.get())), /*selectInView=*/true);
}

void TLDialogListController::selectIndex(int index, bool selectInView) {
    m_model->setSelectedIndex(index);
    if (m_owner)
        m_owner->selectedDialogIndexChanged(index);
    if (selectInView && m_dataView) {
        const wxDataViewItem item = m_model->selectedItem();
        if (item.IsOk())
            m_dataView->Select(item);
    }
}

void TLDialogListController::onSelectionChanged(wxDataViewEvent& event) {
    if (event.GetEventType() != wxEVT_DATAVIEW_SELECTION_CHANGED)
        return;
    const wxDataViewItem item = event.GetItem();
    const int index = item.IsOk() ? m_model->indexOfItem(item) : -1;
    ZLog(kLogTag, nullptr, kZLogDebug, "selection changed to %d.", index);
    selectIndex(index, /*selectInView=*/false);
}

void TLDialogListController::selectDialog(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "select dialog {%p}.", static_cast<void*>(dialog));
    selectIndex(static_cast<int>(m_model->indexOfDialog(dialog)), /*selectInView=*/true);
}

ZRef<ZMutableArray> TLDialogListController::dialogs() const { return m_model->dialogs(); }
