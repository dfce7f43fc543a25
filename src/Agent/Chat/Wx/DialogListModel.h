// DialogListModel: the data model of the chat's dialog list. It holds the
// dialogs shown (already filtered, in the chat's display order), one row of
// seven values per dialog and the selected index, and listens to every
// dialog it shows: a change of its presence, typing state or unread count
// rebuilds that dialog's row in place.
//
// Row values: 0 title, 1 subtitle, 2 peer online, 3 unread count shown
// (long), 4 peer typing, 5 group (more than one participant), 6 selected.
// The selected look follows selectedIndex, not the control's own selection.
// Each row's address is its item, so an item names its own row for as long
// as the dialogs are not replaced.
//
// Lifetime follows the toolkit's reference count (one reference at
// creation, one more for the list control it is associated with). GUI
// thread only.
#pragma once

#include <wx/dataview.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ArborFoundation/Core/ZRef.h"

class TLChatDialog;
class ZArray;
class ZMutableArray;

class DialogListModel : public wxDataViewListModel {
public:
    static constexpr const char* kLogTag = "DialogListModel";
    static constexpr unsigned kValueCount = 7;
    enum Value : unsigned { kTitle, kSubtitle, kIsPeerOnline, kUnread, kIsPeerTyping, kIsGroup, kIsSelected };

    DialogListModel();

    // Replaces the dialogs and rebuilds every row (a reset of the view);
    // elements that are not dialogs are left out. selectedIndex stays.
    void setDialogs(ZArray* dialogs);
    // The dialogs shown, in row order; null before the first setDialogs.
    ZRef<ZMutableArray> dialogs() const;
    // Rebuilds the old and the new selected row.
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selectedIndex; }
    // The dialog's row, -1 when it is not shown.
    int64_t indexOfDialog(const TLChatDialog* dialog) const;
    // The selected row's item; the null item for none.
    wxDataViewItem selectedItem() const;
    // The item of a row; the null item past the end.
    wxDataViewItem itemAtRow(unsigned row) const;
    // The row of an item, -1 for an item that is no row.
    int indexOfItem(const wxDataViewItem& item) const;
    // Rebuilds the dialog's row (a dialog not shown is ignored); notify
    // tells the view.
    void updateRowForDialog(TLChatDialog* dialog, bool notify);

    // Dialog listeners.
    void dialogDidChangeOnlineStatus(TLChatDialog* dialog);
    void dialogDidChangeTypingStatus(TLChatDialog* dialog);
    void dialogDidChangeUnreadCount(TLChatDialog* dialog);

    // wxDataViewListModel.
    unsigned int GetColumnCount() const override;
    wxString GetColumnType(unsigned int column) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    void GetValueByRow(wxVariant& variant, unsigned row, unsigned column) const override;
    bool SetValueByRow(const wxVariant& variant, unsigned row, unsigned column) override;
    bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override;
    bool IsEnabledByRow(unsigned row, unsigned column) const override;
    // The item's own row; 0 for an item that is no row.
    unsigned GetRow(const wxDataViewItem& item) const override;
    unsigned int GetCount() const override;

protected:
    ~DialogListModel() override;

private:
    class Listener;
    struct Row {
        std::array<wxVariant, kValueCount> values;
    };

    void buildRow(TLChatDialog* dialog, bool keepUnread, long unreadValue, Row& row) const;
    void clearData();
    void subscribeToDialogs();
    void unsubscribeFromDialogs();

    ZRef<Listener> m_listener;                   // the dialogs' listener target
    std::vector<std::unique_ptr<Row>> m_rows;    // row i shows m_dialogs[i]
    std::vector<ZRef<TLChatDialog>> m_dialogs;
    bool m_hasDialogs = false;                   // setDialogs has run
    int m_selectedIndex = -1;
};
