// TLDialogListController: the left column of the chat window: a search
// field above the list of the chat's dialogs. It builds the search header
// and the list (DialogListModel, DialogListRenderer), refilters the list
// from the chat model on every edit of the search field and on reloadData,
// keeps the chat's active dialog selected, and turns the user's choice of
// a row into a selected index that it reports to its owner.
//
// The list never takes the keyboard focus (a click selects a row and
// leaves the focus where it was). The widgets belong to their toolkit
// parents; the controller gives up its hold on the model when it goes.
//
// GUI thread only.
#pragma once

#include "ArborFoundation/Core/ZRef.h"

class DialogListModel;
class TLChat;
class TLChatDialog;
class ZMutableArray;
class wxCommandEvent;
class wxDataViewCtrl;
class wxDataViewEvent;
class wxPanel;
class wxSearchCtrl;
class wxString;
class wxWindow;

// What the list tells the window that holds it.
class TLDialogListOwner {
public:
    // Every selection, by the user or by program; -1 for none.
    virtual void selectedDialogIndexChanged(int index) = 0;

protected:
    ~TLDialogListOwner() = default;
};

class TLDialogListController {
public:
    static constexpr const char* kLogTag = "DialogListController";

    // owner: told of selections (borrowed); parent: the panel the header
    // and the list are made in; chat: the chat model (null: the shared one).
    TLDialogListController(TLDialogListOwner* owner, wxWindow* parent, TLChat* chat = nullptr);
    ~TLDialogListController();
    TLDialogListController(const TLDialogListController&) = delete;
    TLDialogListController& operator=(const TLDialogListController&) = delete;

    wxPanel* headerPanel() const { return m_headerPanel; }
    wxDataViewCtrl* dataView() const { return m_dataView; }
    wxSearchCtrl* searchCtrl() const { return m_searchCtrl; }
    DialogListModel* model() const { return m_model; }

    // Refilters with the search field's text and selects the active dialog.
    void reloadData();
    // Selects the dialog's row in the model and in the list.
    void selectDialog(TLChatDialog* dialog);
    // The dialogs shown, in row order; null before the first reload.
    ZRef<ZMutableArray> dialogs() const;
    void selectActiveDialog();
    void selectIndex(int index, bool selectInView);

private:
    void filter(const wxString& text);
    void onSelectionChanged(wxDataViewEvent& event);
    void onSearchTextChanged(wxCommandEvent& event);

    ZRef<TLChat> m_chat;
    int m_dpiX = 96;
    int m_dpiY = 96;
    TLDialogListOwner* m_owner;            // not owned; cleared in the destructor
    DialogListModel* m_model = nullptr;    // one toolkit reference, given up in the destructor
    wxDataViewCtrl* m_dataView = nullptr;  // owned by its parent
    wxPanel* m_headerPanel = nullptr;      // owned by its parent
    wxSearchCtrl* m_searchCtrl = nullptr;  // child of the header
};
