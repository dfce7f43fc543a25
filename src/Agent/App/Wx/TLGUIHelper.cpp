#include "Agent/App/Wx/TLGUIHelper.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Agent/App/TLImageResources.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"

Z_DEFINE_CLASS_NAME(TLGUIHelper);

namespace {

ZRef<ZObject> createHelper() { return ZRef<ZObject>(TLGUIHelper::create().get()); }

const wxColour kDarkLabelColour(0x2d, 0x2d, 0x2d);
const wxColour kLabelColour(0x40, 0x40, 0x40);
const wxColour kSeparatorColour(0xe5, 0xe5, 0xe5);
// Both UI fonts are the one before them times this (5/6), as a 32-bit float.
constexpr float kFontScale = 0.8333333f;

// The toolkit's way of scaling a point size: integer part of size x factor + 0.5.
wxFont scaledFont(const wxFont& font) {
    wxFont scaled(font);
    scaled.SetPointSize(static_cast<int>(static_cast<float>(font.GetPointSize()) * kFontScale + 0.5f));
    return scaled;
}

// A host name: dot-separated labels of letters, digits and hyphens, none
// empty or longer than 63, no hyphen at either end of a label.
bool isHostName(const std::u16string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    size_t labelLength = 0;
    char16_t previous = u'.';
    for (char16_t c : host) {
        if (c == u'.') {
            if (labelLength == 0 || previous == u'-')
                return false;
            labelLength = 0;
        } else {
            const bool isAlnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            if (!isAlnum && !(c == u'-' && labelLength > 0))
                return false;
            if (++labelLength > 63)
                return false;
        }
        previous = c;
    }
    return labelLength > 0 && previous != u'-';
}

}  // namespace

Z_REGISTER_CLASS(TLGUIHelper, &createHelper);

struct TLGUIHelper::Native {
    std::mutex lock;  // guards every field below
    wxFont font;
    wxFont smallFont;
    wxString helpDomain = wxString::FromUTF8(kDefaultHelpDomain);
    wxIcon applicationIcon;
    std::vector<std::pair<const void*, std::function<void()>>> iconObservers;
};

ZRef<TLGUIHelper> TLGUIHelper::sharedHelper() { return ZSharedInstance<TLGUIHelper>(); }

ZRef<TLGUIHelper> TLGUIHelper::create() {
    int dpiX = kDefaultDPI;
    int dpiY = kDefaultDPI;
    // Without a display both stay 96.
    (void)readScreenDPI(dpiX, dpiY);
    return createWithDPI(dpiX, dpiY);
}

ZRef<TLGUIHelper> TLGUIHelper::createWithDPI(int dpiX, int dpiY) { return ZMakeRef(new TLGUIHelper(dpiX, dpiY)); }

TLGUIHelper::TLGUIHelper(int dpiX, int dpiY) : m_dpiX(dpiX), m_dpiY(dpiY), m_native(std::make_unique<Native>()) {
    // The platform's default control font (GTK's, which static texts use).
    wxFont base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (!base.IsOk())
        base = wxFont(wxFontInfo(9));
    m_native->font = scaledFont(base);
    // The toolkit drops a face name its font list does not hold; then the
    // font keeps the default face (fontconfig's stand-in).
    if (wxFont named = m_native->font; named.SetFaceName("Verdana"))
        m_native->font = named;
    m_native->smallFont = scaledFont(m_native->font);
    ZLog(kLogTag, this, kZLogDebug, "ctor, dpi %dx%d.", dpiX, dpiY);
}

TLGUIHelper::~TLGUIHelper() { ZLog(kLogTag, this, kZLogDebug, "dtor."); }

void* TLGUIHelper::conformsTo(ZClassName name) { return ZConformsToChain<TLGUIHelper, ZObject>(this, name); }

bool TLGUIHelper::readScreenDPI(int& dpiX, int& dpiY) {
    dpiX = kDefaultDPI;
    dpiY = kDefaultDPI;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool isRead = false;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
            const double dpi = std::atof(value.addr);
            // A value nobody could mean is left for the screen's own size.
            if (dpi >= 24 && dpi <= 1200) {
                dpiX = dpiY = roundHalfUp(dpi);
                isRead = true;
            }
        }
        if (database)
            XrmDestroyDatabase(database);
    }
    if (!isRead) {
        const int screen = DefaultScreen(display);
        const int widthMM = DisplayWidthMM(display, screen);
        const int heightMM = DisplayHeightMM(display, screen);
        if (widthMM > 0 && heightMM > 0) {
            dpiX = roundHalfUp(DisplayWidth(display, screen) * 25.4 / widthMM);
            dpiY = roundHalfUp(DisplayHeight(display, screen) * 25.4 / heightMM);
        }
    }
    XCloseDisplay(display);
    return true;
}

int TLGUIHelper::roundHalfUp(double value) {
    const double whole = std::floor(value);
    return static_cast<int>(value - whole >= 0.5 ? std::ceil(value) : whole);
}

bool TLGUIHelper::scaleFactors(double* sx, double* sy) const {
    const double x = m_dpiX / 96.0;
    const double y = m_dpiY / 96.0;
    if (sx)
        *sx = x;
    if (sy)
        *sy = y;
    return x > 1 || y > 1;
}

wxFont TLGUIHelper::defaultFont() {
    std::lock_guard<std::mutex> hold(m_native->lock);
    return m_native->font;
}

wxFont TLGUIHelper::smallFont() {
    std::lock_guard<std::mutex> hold(m_native->lock);
    return m_native->smallFont;
}

wxIcon TLGUIHelper::appIcon() {
    std::lock_guard<std::mutex> hold(m_native->lock);
    return m_native->applicationIcon;
}

void TLGUIHelper::setAppIcon(const wxIcon& icon) {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> hold(m_native->lock);
        m_native->applicationIcon = icon;
        for (auto& observer : m_native->iconObservers)
            actions.push_back(observer.second);
    }
    for (auto& action : actions)
        action();
}

void TLGUIHelper::addIconObserver(const void* target, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(m_native->lock);
    m_native->iconObservers.emplace_back(target, std::move(action));
}

void TLGUIHelper::removeIconObservers(const void* target) {
    std::lock_guard<std::mutex> hold(m_native->lock);
    std::erase_if(m_native->iconObservers, [target](const auto& observer) { return observer.first == target; });
}

wxStaticText* TLGUIHelper::createStyledLabel(wxWindow* parent, const wxString& text, int width, long style,
                                             int look) {
    if (width != -1)
        style |= wxST_NO_AUTORESIZE;
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(width, -1), style, "staticText");
    label->SetFont(look == kSmallLabel ? smallFont() : defaultFont());
    label->SetForegroundColour(look == kDarkLabel ? kDarkLabelColour : kLabelColour);
    return label;
}

wxStaticText* TLGUIHelper::createDarkLabel(wxWindow* parent, const wxString& text, int width, long style) {
    return createStyledLabel(parent, text, width, style, kDarkLabel);
}

wxStaticText* TLGUIHelper::createLabel(wxWindow* parent, const wxString& text, int width, long style) {
    return createStyledLabel(parent, text, width, style, kLabel);
}

wxStaticText* TLGUIHelper::createSmallLabel(wxWindow* parent, const wxString& text, int width, long style) {
    return createStyledLabel(parent, text, width, style, kSmallLabel);
}

TLButton* TLGUIHelper::createButton(wxWindow* parent, const wxString& label, bool isSquare, int id,
                                    bool isBorderless, const wxSize& size) {
    long style = isBorderless ? wxBORDER_NONE : 0;
    int height = 0;
    if (isSquare && !label.empty()) {
        // A square as high as an ordinary button has no room for a label
        // inside the theme's padding: the toolkit then draws none. Such a
        // button is made to fit its label exactly and keeps the ordinary
        // height; it is square unless its label needs more width.
        auto* ordinary = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, size);
        height = ordinary->GetSize().GetHeight();
        ordinary->Destroy();
        style |= wxBU_EXACTFIT;
    }
    auto* button = new TLButton(parent, id, label, wxDefaultPosition, size, style, wxDefaultValidator, "button");
    if (isSquare) {
        if (height == 0)
            height = button->GetSize().GetHeight();
        button->SetFont(defaultFont());
        const int width = label.empty() ? height : std::max(height, button->GetBestSize().GetWidth());
        button->SetMinSize(wxSize(width, height));
        button->SetMaxSize(wxSize(width, height));
        return button;
    }
    button->SetFont(defaultFont());
    return button;
}

wxCheckBox* TLGUIHelper::createCheckBox(wxWindow* parent, const wxString& label) {
    auto* box = new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "check");
    box->SetFont(defaultFont());
    return box;
}

wxRadioButton* TLGUIHelper::createRadioButton(wxWindow* parent, const wxString& label, long style) {
    auto* button = new wxRadioButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, style,
                                     wxDefaultValidator, "radioButton");
    button->SetFont(defaultFont());
    return button;
}

wxToggleButton* TLGUIHelper::createToggleButton(wxWindow* parent, const wxString& label, int id,
                                                const wxSize& size) {
    auto* button = new wxToggleButton(parent, id, label, wxDefaultPosition, size, 0, wxDefaultValidator, "check");
    button->SetFont(defaultFont());
    return button;
}

wxPanel* TLGUIHelper::createSeparator(wxWindow* parent, bool isVertical) {
    double sx = 1;
    double sy = 1;
    (void)scaleFactors(&sx, &sy);  // only the factors are wanted
    const int thickness = roundHalfUp(isVertical ? sx : sy);
    auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                             "panel");
    const wxSize size = isVertical ? wxSize(thickness, -1) : wxSize(-1, thickness);
    line->SetMinSize(size);
    line->SetMaxSize(size);
    line->SetBackgroundColour(kSeparatorColour);
    return line;
}

wxBitmap TLGUIHelper::bitmap(const char* name) {
    double sx = 1;
    double sy = 1;
    const bool isScaled = scaleFactors(&sx, &sy);
    const std::string resource = isScaled ? std::string("HDPI_") + name : std::string(name);
    const TLImageResources::Image found = TLImageResources::find(resource);
    if (!found.data)
        return wxBitmap();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(found.data, found.size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        return wxBitmap();
    if (isScaled) {
        const int width = static_cast<int>(image.GetWidth() * sx * 0.5);
        const int height = static_cast<int>(image.GetHeight() * sy * 0.5);
        image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
    }
    return wxBitmap(image);
}

wxArrayString TLGUIHelper::wrapLines(const wxString& text, int width,
                                     const std::function<int(const wxString&)>& measure) {
    wxArrayString lines;
    wxString line;
    const size_t length = text.length();
    size_t lineStart = 0;
    size_t lastSpace = wxString::npos;
    size_t at = 0;
    for (;;) {
        if (line.empty()) {
            lineStart = at;
            lastSpace = wxString::npos;
        }
        if (at == length) {
            lines.Add(line);
            break;
        }
        const wxUniChar c = text[at];
        if (c == '\n') {
            lines.Add(line);
            line.clear();
            ++at;
            continue;
        }
        if (c == ' ' && line.empty()) {
            ++at;  // lines never begin with spaces
            continue;
        }
        line += c;
        if (c == ' ')
            lastSpace = at;
        ++at;
        // A line with no space is never measured: a word is never broken.
        if (width >= 0 && lastSpace != wxString::npos && measure(line) > width) {
            lines.Add(text.substr(lineStart, lastSpace - lineStart));
            line.clear();
            at = lastSpace + 1;  // the space at the cut is on neither line
        }
    }
    return lines;
}

wxArrayString TLGUIHelper::wrapText(wxWindow* window, const wxString& text, int width, bool subtractMargin) {
    if (subtractMargin) {
        ZRef<TLGUIHelper> shared = sharedHelper();
        width -= shared ? shared->scaledX(12) : 12;
    }
    return wrapLines(text, width, [window](const wxString& line) { return window->GetTextExtent(line).GetWidth(); });
}

wxArrayString TLGUIHelper::wrapTextForLabel(const wxString& text, int width, wxWindow* parent, int style,
                                            bool subtractMargin) {
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(width, -1),
                                   wxST_NO_AUTORESIZE, "staticText");
    label->SetFont(style == kSmallLabel ? smallFont() : defaultFont());
    wxArrayString lines = wrapText(label, label->GetLabelText(), width, subtractMargin);
    label->Destroy();
    return lines;
}

int TLGUIHelper::maxTextWidth(const ZArray* strings, wxWindow* parent, int style, bool pad) {
    wxStaticText* label = style == kLabel        ? createLabel(parent, wxString())
                          : style == kSmallLabel ? createSmallLabel(parent, wxString())
                                                 : createDarkLabel(parent, wxString());
    int widest = 0;
    const uint64_t count = strings ? strings->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (const ZString* text = ZConformsTo<ZString>(strings->objectAtIndexUnretained(i)))
            widest = std::max(widest, label->GetTextExtent(ZWxStringFromString(text)).GetWidth());
    }
    label->Destroy();
    return pad ? widest + 10 : widest;
}

void TLGUIHelper::showMessage(const ZString* text, const ZString* title, bool isError, bool isWarning) {
    if (!text)
        return;
    const wxString caption = title ? ZWxStringFromString(title) : wxString::FromUTF8(kWindowTitle);
    auto* dialog = new TLMessageDialog(ZWxStringFromString(text), caption, /*isWide=*/false,
                                       wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    if (isError)
        dialog->setArtKind(TLMessageDialog::kArtError);
    else if (isWarning)
        dialog->setArtKind(TLMessageDialog::kArtWarning);
    // The answer of a box with one button means nothing; the toolkit deletes
    // the dialog once it is hidden.
    (void)dialog->ShowModal();
}

void TLGUIHelper::showErrorMessage(const ZString* text, const ZString* title) {
    showMessage(text, title, /*isError=*/true, /*isWarning=*/false);
}

bool TLGUIHelper::confirm(const ZString* text, const ZString* title, const ZString* firstLabel,
                          const ZString* secondLabel, bool isWarning, wxWindow* parent) {
    if (!parent && wxTheApp)
        parent = wxTheApp->GetTopWindow();
    auto* dialog = new TLMessageDialog(ZWxStringFromString(text), ZWxStringFromString(title), /*isWide=*/true, parent);
    if (isWarning)
        dialog->setArtKind(TLMessageDialog::kArtWarning);
    const int first = dialog->addButton(ZWxStringFromString(firstLabel), /*isDefault=*/true);
    (void)dialog->addButton(ZWxStringFromString(secondLabel), /*isDefault=*/false);  // any other answer is "no"
    return dialog->ShowModal() == first;
}

void TLGUIHelper::setHelpDomainFromGatewayURL(const ZString* gatewayURL) {
    std::u16string domain;
    if (ZRef<ZURL> url = gatewayURL ? ZURL::URLWithString(gatewayURL) : nullptr) {
        if (ZRef<ZString> host = url->host(); host && host->length() > 0) {
            domain.assign(host->characters(), static_cast<size_t>(host->length()));
            const std::u16string label(kGatewayHostLabel, kGatewayHostLabel + std::char_traits<char>::length(kGatewayHostLabel));
            if (domain.compare(0, label.size(), label) == 0)
                domain.erase(0, label.size());
            if (!isHostName(domain)) {
                ZLog(kLogTag, this, kZLogInfo, "gateway host is no host name, keeping the default help domain.");
                domain.clear();
            }
        }
    }
    std::lock_guard<std::mutex> hold(m_native->lock);
    m_native->helpDomain = domain.empty() ? wxString::FromUTF8(kDefaultHelpDomain)
                                          : ZWxStringFromString(ZString::stringWithCharacters(domain.data(), domain.size()).get());
}

wxString TLGUIHelper::helpDomain() {
    std::lock_guard<std::mutex> hold(m_native->lock);
    return m_native->helpDomain;
}

wxString TLGUIHelper::helpPageAddress(const wxString& path, const wxString& subdomain) {
    wxString address = "https://";
    if (!subdomain.empty())
        address << subdomain << ".";
    address << helpDomain() << path;
    return address;
}

ZResult TLGUIHelper::openHelpPage(const wxString& path, const wxString& subdomain) {
    const wxString address = helpPageAddress(path, subdomain);
    const wxScopedCharBuffer utf8 = address.utf8_str();
    // An argument vector, never a shell line: the address is one argument.
    const char* argv[] = {"xdg-open", utf8.data(), nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC);
    if (pid <= 0) {
        ZLog(kLogTag, this, kZLogWarn, "cannot open the help page.");
        return kZErrFail;
    }
    return kZOK;
}
