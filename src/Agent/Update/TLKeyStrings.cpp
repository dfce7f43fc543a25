#include "Agent/Update/TLKeyStrings.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLKeyStrings);
Z_REGISTER_CLASS(TLKeyStrings, &TLKeyStrings::create);

namespace {

// Comments shared by many rows.
constexpr const char* kSettings = "TL settings";
constexpr const char* kRDP = "[RDP] settings";
constexpr const char* kSSH = "[SSH] settings";
constexpr const char* kScanner = "Netscanner settings";
constexpr const char* kKiosk = "[Kiosk] settings";
constexpr const char* kPrompt = "TL settings placeholder";
constexpr const char* kError = "TL settings validation error";

// Every key once, in display order.
const TLKeyStrings::Row s_rows[] = {
    {"connectionType", "Connection Type", "TL settings connection type"},
    {"connectionTypeVNC", "VNC", "TL settings VNC connection type"},
    {"connectionTypeRDP", "RDP", "TL settings RDP connection type"},
    {"connectionTypeSSH", "SSH", "TL settings SSH connection type"},
    {"connectionTypeTLP", "Tarn", "TL settings Tarn connection type"},
    {"connectionTypeTLPPOS", "POS Server", "TL settings TLPPOS connection type"},
    {"name", "Name", kSettings},
    {"serverType", "VNC Server Type", "TL settings server type"},
    {"address", "Address", kSettings},
    {"port", "Port", kSettings},
    {"rdp.port", "RDP Port", kRDP},
    {"ssh.port", "SSH Port", kSSH},
    {"serverType.auto", "Auto", "TL settings server type - auto"},
    {"apple", "Apple Screen Sharing", "TL settings server type - apple"},
    {"ultra", "UltraVNC", "TL settings server type - ultra"},
    {"x11vnc", "x11vnc", "TL settings server type - x11vnc"},
    {"realvnc", "RealVNC", "TL settings server type - realvnc"},
    {"serverType.vine", "Vine (OSXvnc)", "TL settings server type - vine"},
    {"serverType.tl", "Telvane Server", "TL settings server type - Telvane Server"},
    {"other", "Other", "TL settings server type - other"},
    {"generic.preferredBpp", "Color Depth", kSettings},
    {"generic.preferredEncodings", "Preferred Encodings", kSettings},
    {"hostOS", "Host OS", kSettings},
    {"apple.keyboardModeSendClipboard", "Send Clipboard as Keystrokes", kSettings},
    {"apple.qualityLevel", "Quality", kSettings},
    {"apple.qualityLevelBlackAndWhite", "Black and White", kSettings},
    {"apple.qualityLevelGrayscale", "Grayscale", kSettings},
    {"apple.qualityLevelMedium", "Medium", kSettings},
    {"apple.qualityLevelHigh", "High", kSettings},
    {"apple.qualityLevelHighest", "Highest", kSettings},
    {"apple.serverScalingEnabled", "Server Scaling", kSettings},
    {"hideLocalCursor", "Hide local cursor", "[Common] Server settings"},
    {"alwaysShowCursor", "Force show cursor", "[Common] Server settings"},
    {"apple.displayType", "Display", kSettings},
    {"apple.hardwareDisplay", "Hardware Display", kSettings},
    {"apple.virtualDisplay", "Virtual Display", kSettings},
    {"securityType", "Security Type", kSettings},
    {"vncPassword", "VNC Password", kSettings},
    {"apple.username", "Username", kSettings},
    {"apple.password", "Password", kSettings},
    {"ultra.username", "Username", kSettings},
    {"ultra.password", "Password", kSettings},
    {"plain.username", "Username", kSettings},
    {"plain.password", "Password", kSettings},
    {"errorServerName", "Please enter a name", kError},
    {"errorServerHost", "Please enter an address", kError},
    {"errorServerPort", "Wrong port number", kError},
    {"promptPassword", "Password", kPrompt},
    {"promptPort", "5900", "TL settings VNC port placeholder"},
    {"promptPortRDP", "3389", "TL settings RDP port placeholder"},
    {"promptPortSSH", "22", "TL settings SSH port placeholder"},
    {"promptName", "Name", kPrompt},
    {"promptAddress", "Host name or IP address", kPrompt},
    {"promptAppleUsername", "Username", kPrompt},
    {"promptApplePassword", "Password", kPrompt},
    {"promptUltraUsername", "Username", kPrompt},
    {"promptUltraPassword", "Password", kPrompt},
    {"categoryUID", "Category", kSettings},
    {"categories", "Categories", kSettings},
    {"droid.keyboardType", "Keyboard Type", kSettings},
    {"droid.keyboardType.auto", "Auto", kSettings},
    {"droid.keyboardType.software", "Software", kSettings},
    {"droid.keyboardType.hardware", "Hardware", kSettings},
    {"vnc.keyboardMode", "Keyboard Mode", kSettings},
    {"rdp.keyboardMode", "Keyboard Mode", kRDP},
    {"vnc.keyboardModeUnicode", "Unicode", kSettings},
    {"vnc.keyboardModeKeysyms", "Keysyms", kSettings},
    {"vnc.keyboardType", "Keyboard Type", kSettings},
    {"serverKeyboardLayout", "Server Keyboard Layout", kSettings},
    {"ar-AR", "Arabic", "Arabic keyboard layout"},
    {"cs-CZ", "Czech", "Czech keyboard layout"},
    {"da-DK", "Danish", "Danish keyboard layout"},
    {"de-DE", "German", "German keyboard layout"},
    {"de-CH", "German (Switzerland)", "German swiss keyboard layout"},
    {"gr-EL", "Greek", "Greek keyboard layout"},
    {"en-GB", "English (United Kingdom)", "English UK keyboard layout"},
    {"en-IE", "English (Ireland)", "English Ireland keyboard layout"},
    {"en-US", "English (United States)", "English US keyboard layout"},
    {"es-ES", "Spanish", "Spanish keyboard layout"},
    {"fi-FI", "Finnish", "Finnish keyboard layout"},
    {"fr-BE", "French (Belgium)", "French belgian keyboard layout"},
    {"fr-CA", "French (Canada)", "French canadian keyboard layout"},
    {"fr-CH", "French (Switzerland)", "French swiss keyboard layout"},
    {"fr-FR", "French", "French keyboard layout"},
    {"he-IL", "Hebrew", "Hebrew keyboard layout"},
    {"hu-HU", "Hungarian", "Hungarian keyboard layout"},
    {"it-IT", "Italian", "Italian keyboard layout"},
    {"ko-KO", "Korean", "Korean keyboard layout"},
    {"nb-NO", "Norwegian", "Norwegian keyboard layout"},
    {"ru-RU", "Russian", "Russian keyboard layout"},
    {"sv-SE", "Swedish", "Swedish keyboard layout"},
    {"tr-TR", "Turkish", "Turkish keyboard layout"},
    {"privacy.storeThumbnail", "Store Thumbnail", kSettings},
    {"ssh.useTunnel", "Use SSH Tunnel", kSSH},
    {"ssh.tunnelHost", "SSH Host", kSSH},
    {"ssh.tunnelPort", "SSH Port", kSSH},
    {"ssh.tunnelUsername", "SSH Username", kSSH},
    {"ssh.tunnelAuthType", "Authentication", kSSH},
    {"ssh.tunnelAuthType.passwordOrInteractive", "Password or Interactive", kSSH},
    {"ssh.tunnelPassword", "SSH Password", kSSH},
    {"ssh.tunnelPublicKeyPassphrase", "Passphrase", kSSH},
    {"ssh.tunnelAuthType.publickey", "Public Key", kSSH},
    {"promptSSHTunnelHost", "Host name or IP address", kPrompt},
    {"promptSSHTunnelPort", "22", kPrompt},
    {"promptSSHTunnelUsername", "Username", kPrompt},
    {"promptSSHTunnelPassword", "Password", kPrompt},
    {"promptSSHTunnelPublicKeyPassphrase", "Passphrase", kPrompt},
    {"ssh.tunnelPrivateKeyPathContent", "Private Key", kSSH},
    {"ssh.tunnelUID", "SSH Tunnel", kSSH},
    {"promptSSHTunnelPrivateKeyPath", "Private key file", kPrompt},
    {"promptSSHTunnelPrivateKeyContent", "Private key text", kPrompt},
    {"errorSSHTunnelHost", "Please enter the SSH host", kError},
    {"errorSSHTunnelUsername", "Please enter the SSH username", kError},
    {"errorSSHTunnelPrivateKeyPath", "Please choose the private key file", kError},
    {"errorSSHTunnelPrivateKeyContent", "Please enter the private key", kError},
    {"errorSSHTunnelPort", "Wrong SSH port number", kError},
    {"apple.activeDisplayID", "Active Display", kSettings},
    {"kNetScannerSubnetIface", "Network Interface", kScanner},
    {"kNetScannerType", "Scan Type", kScanner},
    {"kNetScannerSubnetIP", "IP Address", kScanner},
    {"kNetScannerSubnetIPStart", "Start IP Address", kScanner},
    {"kNetScannerSubnetIPEnd", "End IP Address", kScanner},
    {"kNetScannerSubnetIPMask", "Subnet Mask", kScanner},
    {"kNetScannerSubnetMaskBits", "Mask Bits", kScanner},
    {"kNetScannerSubnetScanRFB", "Scan for VNC", kScanner},
    {"kNetScannerSubnetScanSSH", "Scan for SSH", kScanner},
    {"kNetScannerSubnetScanRDP", "Scan for RDP", kScanner},
    {"kNetScannerSubnetRFBPort", "VNC Port", kScanner},
    {"kNetScannerSubnetSSHPort", "SSH Port", kScanner},
    {"kNetScannerSubnetRDPPort", "RDP Port", kScanner},
    {"kNetScannerStoredCategoryName", "Category Name", kScanner},
    {"kNetScannerKeyPromptIPStart", "192.168.0.1", kScanner},
    {"kNetScannerKeyPromptIPEnd", "192.168.0.254", kScanner},
    {"kNetScannerKeyPromptIP", "192.168.0.0", kScanner},
    {"kNetScannerKeyPromptIPMask", "255.255.255.0", kScanner},
    {"kNetScannerKeyPromptMaskBits", "24", kScanner},
    {"kNetScannerErrorIP", "Wrong IP address", kScanner},
    {"kNetScannerErrorIPStart", "Wrong start IP address", kScanner},
    {"kNetScannerErrorIPEnd", "Wrong end IP address", kScanner},
    {"kNetScannerErrorIPMask", "Wrong subnet mask", kScanner},
    {"kNetScannerErrorMaskBits", "Wrong mask bits value, must be in the range of 8..32",
     "Network netmask scanner wrong mask bits"},
    {"kNetScannerErrorRFBPort", "Wrong VNC port number", kScanner},
    {"kNetScannerErrorSSHPort", "Wrong SSH port number", kScanner},
    {"kNetScannerErrorRDPPort", "Wrong RDP port number", kScanner},
    {"kNetScannerErrorAMTPort", "Wrong AMT port number", kScanner},
    {"kNetScannerErrorCategoryName", "Please enter a category name", kScanner},
    {"kNetScannerKeyPromptRFBPort", "5900", kScanner},
    {"kNetScannerKeyPromptSSHPort", "22", kScanner},
    {"kNetScannerKeyPromptRDPPort", "3389", kScanner},
    {"kNetScannerKeyPromptAMTPort", "16992", "Netscanner AMT management port placeholder"},
    {"kNetScannerKeyPromptARDPort", "3283", "Netscanner ARD management port placeholder"},
    {"apple.encryptionMode", "Encryption", kSettings},
    {"errorSecurityType", "Please choose a security type", kError},
    {"errorSecurityTypeVncPassword", "Please enter the VNC password", kError},
    {"errorAppleUsername", "Please enter the username", kError},
    {"errorApplePassword", "Please enter the password", kError},
    {"errorUltraUsername", "Please enter the username", kError},
    {"errorUltraPassword", "Please enter the password", kError},
    {"rdp.desktopWidth", "Width", kRDP},
    {"rdp.desktopHeight", "Height", kRDP},
    {"rdp.colorDepth", "Color Depth", kRDP},
    {"rdp.enableWallpaper", "Desktop Background", kRDP},
    {"rdp.enableFullWindowDrag", "Show Window Contents While Dragging", kRDP},
    {"rdp.enableMenuAnimations", "Menu and Window Animation", kRDP},
    {"rdp.enableTheming", "Visual Styles", kRDP},
    {"rdp.enableCursorShadow", "Cursor Shadow", kRDP},
    {"rdp.enableCursorSettings", "Cursor Settings", kRDP},
    {"rdp.enableFontSmoothing", "Font Smoothing", kRDP},
    {"rdp.enableDesktopComposition", "Desktop Composition", kRDP},
    {"rdp.enableNSCodec", "NSCodec", kRDP},
    {"rdp.enableRemoteFX", "RemoteFX", kRDP},
    {"rdp.RemoteFXMode", "RemoteFX Mode", kRDP},
    {"rdp.enableEGFX", "Enhanced Graphics (H.264)", "RDP enable EGFX"},
    {"rdp.consoleSession", "Connect to Console Session", kRDP},
    {"rdp.alternateShell", "Start Program", kRDP},
    {"rdp.shellWorkingDirectory", "Working Directory", kRDP},
    {"rdp.username", "Username", kRDP},
    {"rdp.password", "Password", kRDP},
    {"rdp.domain", "Domain", kRDP},
    {"promptRDPDomain", "Domain", kPrompt},
    {"promptRDPUsername", "Username", kPrompt},
    {"promptRDPPassword", "Password", kPrompt},
    {"rdp.desktopSizeProfile", "Desktop Size", kRDP},
    {"promptRDPDesktopWidth", "1024", kPrompt},
    {"promptRDPDesktopHeight", "768", kPrompt},
    {"rdp.desktopSizeProfileFullscreen", "Full Screen", kRDP},
    {"rdp.desktopSizeProfileCustom", "Custom", kRDP},
    {"rdp.desktopScaleProfile", "Desktop Scale", kRDP},
    {"rdp.performanceProfile", "Performance", kRDP},
    {"rdp.performanceProfileAuto", "Auto", kRDP},
    {"rdp.performanceProfile3G", "3G", kRDP},
    {"rdp.performanceProfileBroadband", "Broadband", kRDP},
    {"rdp.performanceProfileLAN", "LAN", kRDP},
    {"rdp.performanceProfileCustom", "Custom", kRDP},
    {"rdp.compression", "Compression", kRDP},
    {"rdp.redirectSound", "Play Sound", kRDP},
    {"rdp.redirectSoundRecording", "Record Sound", kRDP},
    {"rdp.redirectPrinters", "Printers", kRDP},
    {"rdp.redirectFilesMode", "Shared Folders", kRDP},
    {"rdp.redirectDisksCustomFolderBookmark", "Shared Folder Access", kRDP},
    {"rdp.redirectDisksCustomFolder", "Shared Folder", kRDP},
    {"rdp.tsmfEnabled", "Multimedia Redirection", kRDP},
    {"rdp.remoteAppMode", "RemoteApp", kRDP},
    {"rdp.remoteAppProgram", "RemoteApp Program", kRDP},
    {"rdp.remoteAppCmdLine", "RemoteApp Command Line", kRDP},
    {"rdp.remoteAppWorkDir", "RemoteApp Working Directory", kRDP},
    {"rdpTsg.UID", "RD Gateway", kRDP},
    {"rdp.tsgHost", "Gateway Host", kRDP},
    {"rdp.tsgPort", "Gateway Port", kRDP},
    {"rdp.tsgDomain", "Gateway Domain", kRDP},
    {"rdp.tsgUsername", "Gateway Username", kRDP},
    {"rdp.tsgPassword", "Gateway Password", kRDP},
    {"promptTSGPort", "443", "TSG port prompt"},
    {"rdp.tsgBypassLocal", "Bypass for Local Addresses", kRDP},
    {"rdp.tsgUseSameCredentials", "Use Same Credentials", kRDP},
    {"errorRDPUsername", "Please enter the username", kError},
    {"errorRDPPassword", "Please enter the password", kError},
    {"errorRDPTSGHost", "Please enter the gateway host", kError},
    {"errorRDPTSGPort", "Wrong gateway port number", kError},
    {"kTLAppSettingCursorScale", "Cursor Scale", kSettings},
    {"displayOnInViewer", "Display", kSettings},
    {"kTLAppSettingScrollInverted", "Invert Scrolling", kSettings},
    {"kTLAppSettingMouseSensitivity", "Mouse Sensitivity", kSettings},
    {"kTLAppSettingMouseScrollSensitivity", "Scroll Sensitivity", kSettings},
    {"kiosk.masterPassword", "Master Password", kKiosk},
    {"kiosk.autoReconnect", "Reconnect Automatically", kKiosk},
    {"promptKioskMasterPassword", "Master password", kPrompt},
    {"kiosk.fitAndLockScreen", "Fit and Lock Screen", kKiosk},
    {"kiosk.lockScreen", "Lock Screen", kKiosk},
    {"kiosk.fitScreen", "Fit Screen", kKiosk},
    {"kiosk.longTapForDrag", "Long Tap for Drag", kKiosk},
    {"kiosk.threeFingerTapExit", "Three-Finger Tap to Exit", kKiosk},
    {"kiosk.dontDimScreen", "Don't Dim Screen", kKiosk},
    {"kiosk.keepWIFI", "Keep Wi-Fi On", kKiosk},
    {"kiosk.visualizeClicks", "Show Clicks", kKiosk},
    {"kiosk.clickSounds", "Click Sounds", kKiosk},
    {"kiosk.hideMouseCursor", "Hide Mouse Cursor", kKiosk},
    {"kiosk.lowBatteryNotifier", "Low Battery Notification", kKiosk},
    {"kiosk.droidImmersiveMode", "Immersive Mode", kKiosk},
    {"kiosk.droidShowToolbar", "Show Toolbar", kKiosk},
    {"kiosk.iOSShowToolbar", "Show Toolbar", kKiosk},
    {"kiosk.askMasterPasswordForToolbar", "Ask Master Password for Toolbar", kKiosk},
    {"kiosk.magtekMode", "Magtek iDynamo Mode", "[Kiosk] magtek iDynamo mode"},
    {"kiosk.magtekProtocolString", "Magtek Protocol String", kKiosk},
    {"kiosk.lineaBarcodeScanMode", "Linea Barcode Scan Mode", kKiosk},
    {"kiosk.lineaUSBChargeCurrent", "Linea USB Charge Current", kKiosk},
    {"kiosk.lineaPassthroughSync", "Linea Pass-through Sync", kKiosk},
    {"kiosk.lineaKioskMode", "Linea Kiosk Mode", kKiosk},
    {"clipboard.isAutoSyncEnabled", "Synchronize Clipboard", kSettings},
    {"ssh.username", "Username", kSSH},
    {"promptSSHUsername", "Username", kPrompt},
    {"ssh.authType", "Authentication", kSSH},
    {"ssh.authType.passwordOrInteractive", "Password or Interactive", kSSH},
    {"ssh.password", "Password", kSSH},
    {"ssh.publicKeyPassphrase", "Passphrase", kSSH},
    {"ssh.authType.publickey", "Public Key", kSSH},
    {"promptSSHPassword", "Password", kPrompt},
    {"promptAMTUsername", "Username", kPrompt},
    {"promptAMTPassword", "Password", kPrompt},
    {"promptAMTPort", "16992", kPrompt},
    {"promptAMTKVMPort", "16994", "AMT KVM Port"},
    {"amt.username", "AMT Username", kSettings},
    {"amt.password", "AMT Password", kSettings},
    {"amt.port", "AMT Port", kSettings},
    {"amt.kvmPort", "AMT KVM Port", kSettings},
    {"ard.port", "ARD Port", kSettings},
    {"promptARDPort", "3283", kPrompt},
    {"agent.useAgentKind", "Use Telvane Cloud", "Use cloud selector"},
    {"agent.port", "Telvane Agent Port", "Agent Port"},
    {"errorAgentMachineUID", "Please enter the Computer ID", kError},
    {"promptAgentPort", "5800", "Agent port prompt"},
    {"promptTLPPort", "5850", "TLP port prompt"},
    {"tlp.activeDisplayID", "Active Display", kSettings},
    {"tlp.authType", "Authentication", kSettings},
    {"tlp.port", "Port", kSettings},
    {"tlp.username", "Username", kSettings},
    {"promptTLPUsername", "Username", kPrompt},
    {"promptTLPPassword", "Password", kPrompt},
    {"tlp.password", "Password", kSettings},
    {"tlp.qualityLevel", "Quality", kSettings},
    {"tlp.qualityLevel.smooth", "Smooth", kSettings},
    {"tlp.qualityLevel.balanced", "Balanced", kSettings},
    {"apple.qualityLevel.sharp", "Sharp", kSettings},
    {"tlp.keyboardMode", "Keyboard Mode", kSettings},
    {"tlp.keyboardModeUnicode", "Unicode", kSettings},
    {"tlp.keyboardModeKeysyms", "Keysyms", kSettings},
};

// A code whose text does not depend on a detail.
struct ErrorText {
    int32_t code;
    const char* text;
    const char* comment;
};

constexpr const char* kCommon = "[Common] Error description";
constexpr const char* kDispatcher = "Dispatcher error code";
constexpr const char* kRDPDispatcher = "[RDP] Dispatcher error code";

const ErrorText s_errors[] = {
    {-1002, "Decoder internal error", kDispatcher},
    {-130, "Decoder internal error", kDispatcher},
    {-108, "Connection interrupted", kDispatcher},
    {-109, "Connection interrupted", kDispatcher},
    {-3210, "Password must be changed", "[RDP] msrdp error"},
    {-1500, "Hostname cannot be resolved", kCommon},
    {-2000, "Invalid VNC protocol version message. Please check that you have VNC server running and the port is "
            "correct.",
     kCommon},
    {-2001, "Protocol version is not supported", kCommon},
    {-1502, "Connection error", kCommon},
    {-106, "Connection reset by peer", kCommon},
    {-1501, "Connection timed out", kCommon},
    {-2002, "Remote Desktop application is open on the host you are trying to connect to", kCommon},
    {-700, "Proxy: invalid response", kCommon},
    {-701, "Proxy: invalid username or password", kCommon},
    {-702, "Proxy: invalid authentication type", kCommon},
    {-2007, "VNC server returned invalid data. Please try to disable server scaling if problem persists.",
     "[Common] Error description - Apple sent us wrong FB size"},
    {-2051, "Too many connections", "[Common] Error description - auth fail (too many connections)"},
    {-2052, "Wrong security type", "[Common] Error description - auth fail (wrong security)"},
    {-2053, "Your screen sharing request was declined",
     "[Common] Error description - auth fail (screen sharing declined)"},
    {-10124, "Your file transfer request was declined", "[Common] Error description - auth fail (FT declined)"},
    {-2054, "Connecting to itself is prohibited", "[Common] Error description - auth fail (connect to itself)"},
    {-2055, "Audit log full or locked", "[Common] Error description - auth fail (AMT audit log failure)"},
    {-2056, "Client busy", "[Common] Error description - auth fail (AMT client busy)"},
    {-2057, "Unsupported AMT authentication type", "[Common] Error description - auth fail (AMT unsupported)"},
    {-3012, "Credentials are right, but password must be changed. Please contact your system administrator.",
     "[Common] Error description - auth fail (RDP password must change)"},
    {-3014, "No authority could be contacted for authentication. The domain name of the authenticating party could "
            "be wrong, the domain could be unreachable, or there might have been a trust relationship failure.",
     "[Common] Error description - auth fail (no logon servers)"},
    {-1000, "Unsupported color depth", kDispatcher},
    {-103, "Connection is interrupted", kDispatcher},
    {-1001, "Invalid VNC server data received", kDispatcher},
    {-104, "Connection refused", kDispatcher},
    {-105, "Host is unreachable", kDispatcher},
    {-107, "Host is down", kDispatcher},
    {-111, "Network is down", kDispatcher},
    {-112, "Network is unreachable", kDispatcher},
    {-2105, "SSH failed", kDispatcher},
    {-2114, "SSH key exchange failed", kDispatcher},
    {-2106, "SSH negotiation failed", kDispatcher},
    {-2107, "SSH public key unverified", kDispatcher},
    {-2108, "SSH authentication failed", kDispatcher},
    {-2110, "SSH server does not support selected authentication", kDispatcher},
    {-2109, "SSH password for selected user is expired", kDispatcher},
    {-2111, "SSH private key file cannot be found or decrypted", kDispatcher},
    {-2115, "SSH private key is not set", kDispatcher},
    {-2112, "SSH server cannot establish the connection to the destination host", kDispatcher},
    {-2113, "SSH channel request denied", kDispatcher},
    {-12000, "SSL/TLS negotiation failed.", kDispatcher},
    {-12001, "SSL invalid certificate chain.", kDispatcher},
    {-12002, "SSL invalid certificate common name.", kDispatcher},
    {-12003, "SSL invalid self signed certificate.", kDispatcher},
    {-2, "Network timeout", kDispatcher},
    {-3001, "The disconnection was initiated by an administrative tool on the server in another session",
     kRDPDispatcher},
    {-3002, "The disconnection was due to a forced logoff initiated by an administrative tool on the server in "
            "another session",
     kRDPDispatcher},
    {-3003, "The idle session limit timer on the server has elapsed", kRDPDispatcher},
    {-3004, "The active session limit timer on the server has elapsed", kRDPDispatcher},
    {-3005, "Disconnected by other connection", kRDPDispatcher},
    {-3006, "The server denied the connection", kRDPDispatcher},
    {-3007, "The user cannot connect to the server due to insufficient access privileges", kRDPDispatcher},
    {-3008, "The server does not accept saved user credentials and requires that the user enter their credentials "
            "for each connection",
     kRDPDispatcher},
    {-3009, "The disconnection was initiated by an administrative tool on the server running in the user's session",
     kRDPDispatcher},
    {-3010, "Logged off by user", kRDPDispatcher},
    {-3013, "TLS connection error", kRDPDispatcher},
    {-3033, "NAP access denied. Ensure that the RD Gateway Connection Authorization Policy is correct.",
     kRDPDispatcher},
    {-3032, "RAP access denied. Ensure that the RD Gateway Resource Authorization Policy is correct.",
     kRDPDispatcher},
    {-3035, "RD Gateway cannot connect to the target server. Check the server hostname and port.", kRDPDispatcher},
    {-3036, "RD Gateway internal error", kRDPDispatcher},
    {-3100, "RAIL: application is not in allowed list", kRDPDispatcher},
    {-3102, "RAIL: file not found", kRDPDispatcher},
    {-3030, "Cannot connect to RD Gateway server.", "[RDP] gateway error"},
    {-3031, "RD Gateway authentication failed.", "[RDP] gateway error"},
    {-1503, "You cannot control your own screen", "[RFB] connecting to itself"},
    {-2006, "Connection closed by remote user", "[RFB] closed by remote user"},
    {-2009, "No supported connection types.", "[TL] no supported connection types"},
    {-3200, "Cannot initialize Microsoft Remote Desktop Control.", "[TL] msrdp no component"},
    {-3202, "The server you're connecting to requires NLA authentication. If you are running on Windows XP, you may "
            "need to explicitly enable it",
     "[TL] msrdp nla req"},
    {-3204, "Fatal error during RDP connection", "[RDP] msrdp fatal error"},
    {-3206, "The account is disabled", "[RDP] msrdp error"},
    {-3207, "The account is locked", "[RDP] msrdp error"},
    {-3208, "Account restriction", "[RDP] msrdp error"},
    {-3209, "Your password is expired", "[RDP] msrdp error"},
    {-10001, "Telvane Cloud Computer ID is incorrect.", "[GS] wrong computer id"},
    {-10002, "The computer is turned off or not connected to the internet", "[GS] target machine offline"},
    {-10003, "Telvane Cloud servers are under maintenance. Please try later.", "[GS] no tunnels"},
    {-10055, "Cannot connect to Telvane Cloud servers. Your network configuration prohibits outbound connections.",
     "[GS] no tunnels can be connected"},
    {-10004, "Telvane Cloud server error. Please try again later.", "[GS] wrong request"},
    {-10005, "Wrong GS session.", "[GS] wrong session"},
    {-10008, "Wrong access code.", "[GS] wrong access code"},
    {-10010, "Wrong Computer ID or access code.", "[GS] wrong computer ID or access code"},
    {-10014, "Connection token has expired. Please try again.", "[GS] one-time connect token has expired"},
    {-10052, "You're using an outdated Telvane Agent on the remote computer. Please update Telvane Agent to the latest "
             "version.",
     "[GS] old agent"},
    {-10053, "Please update Telvane in order to connect to newer Telvane Agent on the remote computer.",
     "[GS] old client"},
    {-10054, "Cannot connect to Telvane Cloud server. Please check your internet connection.", "[GS] old client"},
    {-601, "Telvane Cloud server error. Please try later.", "[GS] old client"},
    {-10100, "The connection to given remote service cannot be established. Make sure you have VNC or RDP enabled on "
             "this computer.",
     "[TLP] relay fail"},
    {-10109, "The user behind the computer failed to respond in a timely manner", "auth result user did not respond"},
    {-10110, "Video encoder failed", "TLP video enc fail"},
    {-10117, "Telvane Agent on the remote computer is outdated. Please update Agent to the latest version.",
     "TLP agent too old"},
    {-10102, "You have to be in the trusted user list to access given computer.", "TLP user not trusted"},
    {-10121, "Console session is locked.", "[Common] TLP console locked"},
    {-10122, "Only trusted users are allowed to log in.", "[Common] TLP no auth types"},
    {-10129, "You've entered wrong authentication data too many times. Try again later.", "[Common] TLP time ban"},
    {-10135, "Your session was disconnected by the user.", "[Common] user disconnected remote session."},
    {-605, "No internet connection", "Cloud connect fails"},
    {-8, "No permission", "No permission nresult"},
    {-503, "File or directory already exists", "File exists nresult"},
    {-10119, "No user is logged on the computer you're connecting to.", "No console user"},
    {-10131, "No suitable user session is found.", "No user session is found"},
    {-10132, "Failed to create new session", "Failed to create new session during system logon"},
    {-10138, "Session limit reached. There is an existing session on a remote computer.",
     "[common] Session limit reached"},
    {-10127, "Incompatible version.", "Incompatible version"},
    {-10142, "There are currently no logon servers available to check user authentication.\nIf computer is in "
             "domain, check domain controller availability.",
     "[common] No logon servers"},
    {-10143, "Recorded session file is corrupted.", "[common] bad .tlrec"},
    {-3201, "You need to update Microsoft Remote Desktop Control to the latest version. Please go to "
            "https://support.microsoft.com/kb/969084 for details.",
     "[TL] msrdp old component"},
};

// The help page the display-capture failure points to; not translated.
constexpr const char* kCapturePermissionsHelp = "https://www.telvane.com/help/catalina-permissions/";

bool hasText(const ZString* detail) { return detail && detail->length() > 0; }

// The head followed by the tail (null when memory is short).
ZRef<ZString> concat(const ZString* head, const ZString* tail) {
    if (!head)
        return nullptr;
    ZRef<ZMutableString> text = ZMutableString::stringWithString(head);
    if (text && tail)
        text->appendString(tail);
    return text;
}

}  // namespace

TLKeyStrings::TLKeyStrings() : m_names(ZMutableDictionary::dictionary()) {
    for (const Row& row : s_rows) {
        ZRef<ZString> name = ZLocalizedString(row.text, row.comment);
        // A null name (memory short) leaves the key out: its lookup answers
        // the key itself, as for any key the table lacks.
        (void)m_names->setObjectForKey(name.get(), ZString::constant(row.key).get());
    }
}

TLKeyStrings::~TLKeyStrings() = default;

ZRef<ZObject> TLKeyStrings::create() { return ZRef<ZObject>(new TLKeyStrings); }

ZRef<TLKeyStrings> TLKeyStrings::sharedKeyStrings() { return ZSharedInstance<TLKeyStrings>(); }

void* TLKeyStrings::conformsTo(ZClassName name) { return ZConformsToChain<TLKeyStrings, ZObject>(this, name); }

const TLKeyStrings::Row* TLKeyStrings::rows(size_t& count) {
    count = sizeof s_rows / sizeof s_rows[0];
    return s_rows;
}

ZRef<ZString> TLKeyStrings::displayName(const ZString* key) const {
    if (!key)
        return nullptr;
    if (ZRef<ZString> name = m_names->objectForKeyOfClass<ZString>(key))
        return name;
    return ZRef<ZString>(const_cast<ZString*>(key));
}

ZRef<ZString> TLKeyStrings::displayNameForKey(const ZString* key) {
    if (ZRef<TLKeyStrings> strings = sharedKeyStrings())
        return strings->displayName(key);
    return key ? ZRef<ZString>(const_cast<ZString*>(key)) : nullptr;
}

ZRef<ZString> TLKeyStrings::errorDescription(int32_t code, const ZString* detail) {
    const ZRef<ZString> ownDetail = detail ? ZRef<ZString>(const_cast<ZString*>(detail)) : nullptr;
    switch (code) {
    case -2003:
        return ownDetail;
    case -2050:
        return hasText(detail) ? ownDetail
                               : ZLocalizedString("Authentication failed",
                                                  "[Common] Error description - auth result (fail)");
    case -3034:
        return hasText(detail) ? concat(ZLocalizedString("RD Gateway Error: ", kRDPDispatcher).get(), detail)
                               : ZLocalizedString("RD Gateway RPC Error.", kRDPDispatcher);
    case -3203:
        return hasText(detail) ? ownDetail
                               : ZLocalizedString("Unknown Microsoft Remote Desktop component error",
                                                  "msrdp unknown error");
    case -1:
        return hasText(detail) ? ownDetail : ZLocalizedString("Unknown error", kDispatcher);
    case -10133: {
        ZRef<ZString> text = ZLocalizedString(
            "Display capture failed to start on the remote Mac. Please check if Telvane Agent has the sufficient "
            "permission.\nSee",
            "[Common] TLP display stream fail; help URL follows.");
        return concat(text.get(), ZString::stringWithFormat(" %s", kCapturePermissionsHelp).get());
    }
    default:
        break;
    }
    for (const ErrorText& entry : s_errors) {
        if (entry.code == code)
            return ZLocalizedString(entry.text, entry.comment);
    }
    ZRef<ZString> unknown = ZLocalizedString("Unknown error", kDispatcher);
    return concat(unknown.get(), ZString::stringWithFormat(" %d", code).get());
}
