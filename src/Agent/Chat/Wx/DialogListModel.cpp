#include "Agent/Chat/Wx/DialogListModel.h"

#include <climits>

#include "Agent/Chat/TLChatDialog.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

// The target of the dialogs' listener selectors: a counted object that
// forwards to the model while the model lives (the model itself is counted
// by the toolkit).
class DialogListModel::Listener : public ZObject {
public:
    explicit Listener(DialogListModel* model) : m_model(model) {}
    void forget() { m_model = nullptr; }
    void onlineStatusChanged(TLChatDialog* dialog) {
        if (m_model)
            m_model->dialogDidChangeOnlineStatus(dialog);
    }
    void typingStatusChanged(TLChatDialog* dialog, bool) {
        if (m_model)
            m_model->dialogDidChangeTypingStatus(dialog);
    }
    void unreadCountChanged(TLChatDialog* dialog, int64_t) {
        if (m_model)
            m_model->dialogDidChangeUnreadCount(dialog);
    }

private:
    DialogListModel* m_model;  // cleared by the model's destructor
};

DialogListModel::DialogListModel() : m_listener(ZMakeRef(new Listener(this))) { ZLog(kLogTag, nullptr, kZLogDebug, "ctor."); }

DialogListModel::~DialogListModel() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    unsubscribeFromDialogs();
    m_listener->forget();
    clearData();
}

void DialogListModel::setDialogs(ZArray* dialogs) {
    ZLog(kLogTag, nullptr, kZLogDebug, "setting dialogs.");
    BeforeReset();
    unsubscribeFromDialogs();
    clearData();
    m_dialogs.clear();
    m_hasDialogs = true;
    for (uint64_t i = 0; dialogs && i < dialogs->count(); ++i) {
        auto* dialog = ZConformsTo<TLChatDialog>(dialogs->objectAtIndexUnretained(i));
        if (!dialog)
            continue;  // only dialogs have rows
        m_dialogs.emplace_back(dialog);
    }
    for (const ZRef<TLChatDialog>& dialog : m_dialogs) {
        auto row = std::make_unique<Row>();
        buildRow(dialog.get(), /*keepUnread=*/false, 0, *row);
        m_rows.push_back(std::move(row));
    }
    subscribeToDialogs();
    AfterReset();
}

ZRef<ZMutableArray> DialogListModel::dialogs() const {
    if (!m_hasDialogs)
        return nullptr;
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        (void)array->addObject(dialog.get());  // only allocation fails
    return array;
}

void DialogListModel::clearData() {
    ZLog(kLogTag, nullptr, kZLogDebug, "clearData.");
    while (!m_rows.empty())
        m_rows.pop_back();
}

int64_t DialogListModel::indexOfDialog(const TLChatDialog* dialog) const {
    for (size_t i = 0; i < m_dialogs.size(); ++i)
        if (m_dialogs[i].get() == dialog)
            return static_cast<int64_t>(i);
    return -1;
}

wxDataViewItem DialogListModel::itemAtRow(unsigned row) const {
    return row < m_rows.size() ? wxDataViewItem(m_rows[row].get()) : wxDataViewItem();
}

wxDataViewItem DialogListModel::selectedItem() const {
    return m_selectedIndex < 0 ? wxDataViewItem() : itemAtRow(static_cast<unsigned>(m_selectedIndex));
}

void DialogListModel::buildRow(TLChatDialog* dialog, bool keepUnread, long unreadValue, Row& row) const {
    const uint64_t unread = dialog->unreadCount();
    const long shown = keepUnread ? unreadValue : (unread > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(unread));
    ZRef<ZString> title = dialog->title();
    ZRef<ZString> subtitle = dialog->subtitle();
    row.values[kTitle] = wxVariant(ZWxStringFromString(title.get()));
    row.values[kSubtitle] = wxVariant(ZWxStringFromString(subtitle.get()));
    row.values[kIsPeerOnline] = wxVariant(dialog->isPeerOnline());
    row.values[kUnread] = wxVariant(shown);
    row.values[kIsPeerTyping] = wxVariant(dialog->isPeerTyping());
    row.values[kIsGroup] = wxVariant(dialog->participants()->count() > 1);
    row.values[kIsSelected] = wxVariant(indexOfDialog(dialog) == m_selectedIndex && m_selectedIndex >= 0);
}

void DialogListModel::updateRowForDialog(TLChatDialog* dialog, bool notify) {
    const int64_t index = indexOfDialog(dialog);
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size())
        return;  // not (or no longer) shown
    Row& row = *m_rows[static_cast<size_t>(index)];
    // The dialog open in the conversation keeps its badge from growing; a
    // lower count (after read receipts) shows at once.
    const long shown = row.values[kUnread].GetLong();
    const bool keepUnread = dialog->isActive() && dialog->unreadCount() > static_cast<uint64_t>(shown < 0 ? 0 : shown);
    buildRow(dialog, keepUnread, shown, row);
    if (notify)
        ItemChanged(wxDataViewItem(&row));
}

void DialogListModel::setSelectedIndex(int index) {
    if (index == m_selectedIndex)
        return;
    ZLog(kLogTag, nullptr, kZLogDebug, "changing selected index to %d.", index);
    const int count = static_cast<int>(m_dialogs.size());
    const int old = m_selectedIndex;
    m_selectedIndex = index;
    if (old >= 0 && old < count) {
        updateRowForDialog(m_dialogs[static_cast<size_t>(old)].get(), /*notify=*/index == -1);
        ItemChanged(wxDataViewItem(m_rows[static_cast<size_t>(old)].get()));
    }
    if (index >= 0 && index < count) {
        updateRowForDialog(m_dialogs[static_cast<size_t>(index)].get(), /*notify=*/old == -1);
        ItemChanged(wxDataViewItem(m_rows[static_cast<size_t>(index)].get()));
    }
}

// --- Listening ---

void DialogListModel::subscribeToDialogs() {
    for (const ZRef<TLChatDialog>& dialog : m_dialogs) {
        dialog->dialogChangedListeners.add(ZSelector::createWithMethod(m_listener.get(), &Listener::onlineStatusChanged));
        dialog->typingListeners.add(ZSelector::createWithMethod(m_listener.get(), &Listener::typingStatusChanged));
        dialog->unreadCountListeners.add(ZSelector::createWithMethod(m_listener.get(), &Listener::unreadCountChanged));
    }
}

void DialogListModel::unsubscribeFromDialogs() {
    for (const ZRef<TLChatDialog>& dialog : m_dialogs) {
        dialog->dialogChangedListeners.removeCallbacksForTarget(m_listener.get());
        dialog->typingListeners.removeCallbacksForTarget(m_listener.get());
        dialog->unreadCountListeners.removeCallbacksForTarget(m_listener.get());
    }
}

void DialogListModel::dialogDidChangeOnlineStatus(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "dialog changed online status.");
    updateRowForDialog(dialog, /*notify=*/true);
}

void DialogListModel::dialogDidChangeTypingStatus(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "dialog changed typing status.");
    updateRowForDialog(dialog, /*notify=*/true);
}

void DialogListModel::dialogDidChangeUnreadCount(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "dialog changed unread count.");
    updateRowForDialog(dialog, /*notify=*/true);
}

// --- The toolkit's model ---

unsigned int DialogListModel::GetColumnCount() const { return 1; }

wxString DialogListModel::GetColumnType(unsigned int column) const { return column == 0 ? "list" : ""; }

unsigned int DialogListModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const {
    if (item.IsOk())
        return 0;
    for (const std::unique_ptr<Row>& row : m_rows)
        children.Add(wxDataViewItem(row.get()));
    return static_cast<unsigned int>(m_rows.size());
}

void DialogListModel::GetValueByRow(wxVariant& variant, unsigned row, unsigned) const {
    if (row >= m_rows.size())
        return;
    wxVariantList values;
    variant = wxVariant(values);
    for (const wxVariant& value : m_rows[row]->values)
        variant.Append(value);
}

bool DialogListModel::SetValueByRow(const wxVariant&, unsigned, unsigned) { return false; }

bool DialogListModel::GetAttrByRow(unsigned, unsigned, wxDataViewItemAttr&) const { return false; }

bool DialogListModel::IsEnabledByRow(unsigned, unsigned) const { return true; }

int DialogListModel::indexOfItem(const wxDataViewItem& item) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == item.GetID())
            return static_cast<int>(i);
    return -1;
}

unsigned DialogListModel::GetRow(const wxDataViewItem& item) const {
    const int index = indexOfItem(item);
    return index < 0 ? 0 : static_cast<unsigned>(index);
}

unsigned int DialogListModel::GetCount() const { return static_cast<unsigned int>(m_rows.size()); }
