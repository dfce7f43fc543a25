// The setting keys the agent and the service exchange in the settings record,
// as UTF-8 literals; ZString::constant turns each into its shared string.
#pragma once

// Update feeds.
inline constexpr char kTLAgentSettingAppcastURL[] = "kTLAgentSettingAppcastURL";
inline constexpr char kTLAgentSettingAppcastURLDevel[] = "kTLAgentSettingAppcastURLDevel";
inline constexpr char kTLAgentSettingAppcastCheckInterval[] = "kTLAgentSettingAppcastCheckInterval";
inline constexpr char kTLAgentSettingCheckForUpdates[] = "check_for_updates_automatically";

// The service's cloud agent runs.
inline constexpr char kTLAgentShouldStart[] = "kTLAgentShouldStart";
inline constexpr char kTLAgentSettingGSURL1New[] = "kTLAgentSettingGSURL1New";

// Proxy: the four server keys travel only with the mode "custom".
inline constexpr char kTLAgentSettingProxyMode[] = "proxy_mode";
inline constexpr char kTLAgentSettingProxyHost[] = "proxy_host";
inline constexpr char kTLAgentSettingProxyPort[] = "proxy_port";
inline constexpr char kTLAgentSettingProxyUsername[] = "proxy_username";
inline constexpr char kTLAgentSettingProxyPassword[] = "proxy_password";
inline constexpr char kTLAgentProxyModeCustom[] = "custom";

// Permissions: a dictionary of permission name -> bool; the defaults are kept
// under the stored names below.
inline constexpr char kTLAgentSettingPermissions[] = "permissions";
inline constexpr char kTLAgentLocationReporting[] = "kTLAgentLocationReporting";
inline constexpr char kTLAgentSystemReporting[] = "kTLAgentSystemReporting";
inline constexpr char kTLAgentSettingSystemActions[] = "kTLAgentSettingSystemActions";
inline constexpr char kTLAgentSettingRemoteConsole[] = "kTLAgentSettingRemoteConsole";
inline constexpr char kTLAgentSettingScreenshot[] = "kTLAgentSettingScreenshot";
inline constexpr char kTLAgentSettingAutoUpdate[] = "kTLAgentSettingAutoUpdate";

// Services and their switches.
inline constexpr char kTLAgentSettingTLP2[] = "kTLAgentSettingTLP2";
inline constexpr char kTLAgentSettingTLPFT[] = "kTLAgentSettingTLPFT";
inline constexpr char kTLAgentSettingPublishBonjour[] = "publish_bonjour";
inline constexpr char kTLAgentSettingAllowTrustedWithoutAuth[] = "allow_trusted_without_auth";
inline constexpr char kTLAgentSettingAllowAdminConnectAnySession[] = "allow_admin_connect_any_tarn_session";
inline constexpr char kTLAgentSettingAllowSessionCreation[] = "allow_tarn_session_creation";
inline constexpr char kTLAgentSettingDisableDD[] = "disable_dd";
inline constexpr char kTLAgentSettingDisableDemoforge[] = "disable_demoforge";
inline constexpr char kTLAgentSettingDisableOpenCL[] = "disable_opencl";
inline constexpr char kTLAgentSettingDisableHWH264[] = "disable_hw_h264";
inline constexpr char kTLAgentSettingEnableScreenSharing[] = "enable_screen_sharing";
inline constexpr char kTLAgentSettingEnableConnectionInformer[] = "enable_connection_informer";
inline constexpr char kTLAgentSettingCheckCADOnStartup[] = "check_on_startup_if_CAD_enabled";
inline constexpr char kTLAgentSettingHideTrayIcon[] = "hide_tray_icon_if_not_controlled";
inline constexpr char kTLAgentSettingPasswordType[] = "settings_password_type";
inline constexpr char kTLAgentSettingPasswordHash[] = "settings_password_hash";
inline constexpr char kTLAgentSettingForceSingleSession[] = "force_single_tarn_session";
inline constexpr char kTLAgentSettingSessionReconnectTimeout[] = "tarn_session_reconnect_timeout";
inline constexpr char kTLAgentSettingLockOnConsoleDisconnect[] = "lock_screen_on_console_session_disconnect";
inline constexpr char kTLAgentSettingAllowAskForConsent[] = "allow_ask_for_tarn_or_ft";
inline constexpr char kTLAgentSettingEnableCloudConnections[] = "enable_cloud_connections";
inline constexpr char kTLAgentSettingEnableDirectConnections[] = "enable_direct_connections";
inline constexpr char kTLAgentSettingAllowDirectRC[] = "allow_direct_tarn_rc";
inline constexpr char kTLAgentSettingAllowDirectTCP[] = "allow_direct_tcp";
inline constexpr char kTLAgentSettingDirectPort[] = "direct_port";
inline constexpr char kTLAgentSettingAllowDirectFT[] = "allow_direct_tarn_ft";
inline constexpr char kTLAgentSettingAllowDirectUDP[] = "allow_direct_udp";
inline constexpr char kTLAgentSettingDirectPublishBonjour[] = "direct_publish_bonjour";

// The access-code part of the record travels under these four keys.
inline constexpr char kTLAgentAccessCodeMode[] = "kTLAgentAccessCodeMode";
inline constexpr char kTLAgentAccessCode[] = "kTLAgentAccessCode";
inline constexpr char kTLAgentAccessCodeExpirationTimeout[] = "kTLAgentAccessCodeExpirationTimeout";
inline constexpr char kTLAgentAccessCodeLastUpdateTS[] = "accessCodeLastUpdateTS";

// Trusted users: the cloud accounts that may connect without asking.
inline constexpr char kTLAgentACL[] = "kTLAgentACL";

// Peer-to-peer listening and candidates; lists in the record, one text of
// the elements joined by "," in the store and the settings file.
inline constexpr char kTLAgentSettingListenUDPPorts[] = "listen_udp_ports";
inline constexpr char kTLAgentSettingListenTCPPorts[] = "listen_tcp_ports";
inline constexpr char kTLAgentSettingAdditionalCandidates[] = "additional_candidates";
// Direct connections: the allow list wins over the deny list.
inline constexpr char kTLAgentSettingDirectAllowList[] = "direct_whitelist_addrs";
inline constexpr char kTLAgentSettingDirectDenyList[] = "direct_blacklist_addrs";

// The entries of the "permissions" dictionary that are kept in the store.
inline constexpr char kTLAgentPermissionLocationReporting[] = "location_reporting";
inline constexpr char kTLAgentPermissionSystemReporting[] = "system_reporting";
inline constexpr char kTLAgentPermissionSystemActions[] = "system_actions";
inline constexpr char kTLAgentPermissionRemoteConsole[] = "remote_console";
inline constexpr char kTLAgentPermissionScreenshot[] = "screenshot";
inline constexpr char kTLAgentPermissionAutoUpdate[] = "auto_update";

// Local services offered through the gateway: only in the settings file and
// an import's result, never in the record.
inline constexpr char kTLAgentSettingEnableVNC[] = "enableVNC";
inline constexpr char kTLAgentSettingVNCPort[] = "vncPort";
inline constexpr char kTLAgentSettingEnableRDP[] = "enableRDP";
inline constexpr char kTLAgentSettingRDPPort[] = "kTLAgentSettingRDPPort";

// Keys of the service's store only: the services list as a binary property
// list, and the older access-code entry (read, never written).
inline constexpr char kTLWardens[] = "kTLWardens";
inline constexpr char kTLAgentSettingAC[] = "kTLAgentSettingAC";
