// TLAboutDialog: the product picture, the agent's version and build, the
// version of the service it is connected to ("--" before any) and the legal
// line, with one OK button; Esc and the close box end it like OK (5100).
//
// GUI thread only.
#pragma once

#include <wx/bitmap.h>

#include "Agent/Settings/Wx/TLTransientDialog.h"

class ZString;

class TLAboutDialog : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "AboutDialog";
    static constexpr const char* kLegalNotice = "Copyright \u00a9 Quorvel. All rights reserved.";

    // serviceVersion: the service's product version, or null.
    TLAboutDialog(const ZString* serviceVersion, wxWindow* parent);
    ~TLAboutDialog() override;

    // The picture for the screen: the 96-dpi one, or above 96 dpi on either
    // axis the high-resolution one scaled per axis by half the factor.
    static wxBitmap aboutBitmap();
};
