// TLGUIHelper: the shared look of the agent's windows. It holds the screen
// DPI (read once, from the display, in readScreenDPI) and the scale factors
// derived from it, the two UI fonts and the label colours; it makes labels,
// themed buttons, check boxes, radio and toggle buttons and separators in
// that look; loads DPI-aware images from the program's compiled-in
// resources; wraps text to a pixel width; keeps the application icon and
// tells the windows that show it when it changes; shows the program's
// message boxes; and opens help pages in the desktop's browser.
//
// One shared instance (sharedHelper, registered as "TLGUIHelper").
// Threads: the fonts, the icon and the help domain are read and written
// under the helper's lock from any thread; everything that makes, measures
// or shows windows, and the icon observers' calls, belongs to the GUI thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLButton;
class wxCheckBox;
class wxPanel;
class wxRadioButton;
class wxStaticText;
class wxToggleButton;
class wxWindow;
class ZArray;
class ZString;

class TLGUIHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "GUIHelper";
    // The title of the agent's windows and boxes (not translated).
    static constexpr const char* kWindowTitle = "Telvane Agent";
    // Where help pages live unless the gateway in use says otherwise.
    static constexpr const char* kDefaultHelpDomain = "telvane.com";
    // The first label of the default gateway host, which a gateway host
    // loses to become the help domain.
    static constexpr const char* kGatewayHostLabel = "gateway.";
    static constexpr int kDefaultDPI = 96;
    // Label styles of wrapTextForLabel and maxTextWidth.
    enum LabelStyle : int { kDarkLabel = 0, kLabel = 1, kSmallLabel = 2 };

    static ZRef<TLGUIHelper> sharedHelper();
    // A helper with the display's DPI (the registry's creator).
    static ZRef<TLGUIHelper> create();
    // A helper with the given DPI (tests).
    static ZRef<TLGUIHelper> createWithDPI(int dpiX, int dpiY);
    void* conformsTo(ZClassName name) override;

    // The DPI of the default X display (DISPLAY): its "Xft.dpi" resource
    // for both axes, else its size in pixels over its size in millimetres
    // per axis. False, and both 96, without a display.
    static bool readScreenDPI(int& dpiX, int& dpiY);
    // Rounds half up: 17.5 -> 18, 17.4 -> 17.
    static int roundHalfUp(double value);

    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }
    // Writes the factors (DPI / 96) where asked; true when either exceeds 1.
    bool scaleFactors(double* sx, double* sy) const;
    // A length at 96 dpi scaled to the screen and rounded half up.
    int scaledX(double length) const { return roundHalfUp(length * m_dpiX / 96.0); }
    int scaledY(double length) const { return roundHalfUp(length * m_dpiY / 96.0); }

    wxFont defaultFont();
    wxFont smallFont();
    wxIcon appIcon();
    // Stores the icon, then calls every observer in order (outside the lock).
    void setAppIcon(const wxIcon& icon);
    // A window that shows the application icon registers an action and
    // removes every action of its own when it goes.
    void addIconObserver(const void* target, std::function<void()> action);
    void removeIconObservers(const void* target);

    // Labels (width -1: none; otherwise fixed, not resized by their text).
    wxStaticText* createDarkLabel(wxWindow* parent, const wxString& text, int width = -1, long style = 0);
    wxStaticText* createLabel(wxWindow* parent, const wxString& text, int width = -1, long style = 0);
    wxStaticText* createSmallLabel(wxWindow* parent, const wxString& text, int width = -1, long style = 0);
    TLButton* createButton(wxWindow* parent, const wxString& label, bool isSquare, int id, bool isBorderless,
                           const wxSize& size);
    wxCheckBox* createCheckBox(wxWindow* parent, const wxString& label);
    wxRadioButton* createRadioButton(wxWindow* parent, const wxString& label, long style);
    wxToggleButton* createToggleButton(wxWindow* parent, const wxString& label, int id, const wxSize& size);
    // A line of the separator colour, r(factor) pixels thick.
    wxPanel* createSeparator(wxWindow* parent, bool isVertical);

    // The compiled-in PNG image of the name; above 96 dpi on either axis its
    // "HDPI_" twin scaled per axis by half the factor (truncated). An empty
    // bitmap when the image is missing.
    wxBitmap bitmap(const char* name);

    // Wraps the text at spaces to the width (negative: only at newlines),
    // measuring with the window's font; subtractMargin takes r(12 x sx) off.
    wxArrayString wrapText(wxWindow* window, const wxString& text, int width, bool subtractMargin);
    // The same wrapping with a measure of our own (tests, benchmarks).
    static wxArrayString wrapLines(const wxString& text, int width,
                                   const std::function<int(const wxString&)>& measure);
    wxArrayString wrapTextForLabel(const wxString& text, int width, wxWindow* parent, int style,
                                   bool subtractMargin);
    // The widest of the strings in the label look; plus 10 when padded.
    int maxTextWidth(const ZArray* strings, wxWindow* parent, int style, bool pad);

    // Message boxes (Escape and the close box count as the second answer).
    void showMessage(const ZString* text, const ZString* title, bool isError, bool isWarning);
    void showErrorMessage(const ZString* text, const ZString* title);
    bool confirm(const ZString* text, const ZString* title, const ZString* firstLabel, const ZString* secondLabel,
                 bool isWarning, wxWindow* parent);

    // The help domain from the gateway in use: its host without the
    // gateway label; the default for none, a URL that does not parse, or a
    // host that is not a plain host name.
    void setHelpDomainFromGatewayURL(const ZString* gatewayURL);
    wxString helpDomain();
    // "https://" [subdomain "."] domain path.
    wxString helpPageAddress(const wxString& path, const wxString& subdomain);
    // Opens the address with "xdg-open" (found on PATH), given as its one
    // argument; no shell reads it.
    ZResult openHelpPage(const wxString& path, const wxString& subdomain);

protected:
    TLGUIHelper(int dpiX, int dpiY);
    ~TLGUIHelper() override;

private:
    struct Native;
    wxStaticText* createStyledLabel(wxWindow* parent, const wxString& text, int width, long style, int look);

    const int m_dpiX;
    const int m_dpiY;
    std::unique_ptr<Native> m_native;  // fonts, icon, domain and observers, guarded by its lock
};
