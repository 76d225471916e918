// Names of the settings kept by NgnConfigurationService and the values the
// store registers as defaults. Use these constants rather than literals so a
// misspelt key fails to compile instead of silently reading a default.
//
// Keys are upper case with a group prefix. A key that starts with a digit
// ("3G_...") gets the identifier prefix THREEG_; keys with lower-case letters
// keep their exact text in the value.
#pragma once

// ---- Identity -------------------------------------------------------------
inline constexpr char IDENTITY_DISPLAY_NAME[] = "IDENTITY_DISPLAY_NAME";
inline constexpr char IDENTITY_IMPI[] = "IDENTITY_IMPI";
inline constexpr char IDENTITY_IMPU_2[] = "IDENTITY_IMPU_2";
inline constexpr char IDENTITY_PASSWORD[] = "IDENTITY_PASSWORD";
// 32 lower-case hexadecimal digits of the password's MD5; the web service's secret.
inline constexpr char IDENTITY_PASSWORD_MD5[] = "IDENTITY_PASSWORD_MD5";
inline constexpr char REMEMBER_IDENTITY_PASSWORD[] = "REMEMBER_IDENTITY_PASSWORD";

// ---- Network --------------------------------------------------------------
inline constexpr char NETWORK_REGISTRATION_TIMEOUT[] = "NETWORK_REGISTRATION_TIMEOUT";
inline constexpr char NETWORK_USE_EARLY_IMS[] = "NETWORK_USE_EARLY_IMS";
inline constexpr char NETWORK_IP_VERSION[] = "NETWORK_IP_VERSION";
inline constexpr char NETWORK_PCSCF_HOST_2[] = "NETWORK_PCSCF_HOST_2";
inline constexpr char NETWORK_PCSCF_PORT[] = "NETWORK_PCSCF_PORT";
inline constexpr char NETWORK_REALM[] = "NETWORK_REALM";
inline constexpr char NETWORK_USE_SIGCOMP[] = "NETWORK_USE_SIGCOMP";
inline constexpr char NETWORK_USE_SIGBBQ[] = "NETWORK_USE_SIGBBQ";
inline constexpr char NETWORK_USE_3G[] = "NETWORK_USE_3G";
inline constexpr char NETWORK_USE_WIFI[] = "NETWORK_USE_WIFI";
inline constexpr char NETWORK_TRANSPORT[] = "NETWORK_TRANSPORT";
inline constexpr char NETWORK_XMPP_SERVER_PORT[] = "NETWORK_XMPP_SERVER_PORT";
inline constexpr char NETWORK_SERVER[] = "NETWORK_SERVER";
// Base address of the operator's web service (scheme and host, no path).
inline constexpr char NETWORK_WEBSERVER[] = "NETWORK_WEBSERVER";
// The video reports' upload server: host, port and path, no scheme
// ("report.example.com/ecarvon"), as the report screen takes it.
inline constexpr char NETWORK_REPORTSERVER[] = "NETWORK_REPORTSERVER";
// "host[:port]" of the operator's document service (document lists, the
// mobile office page).
inline constexpr char NETWORK_DOCUMENT_SERVER[] = "NETWORK_DOCUMENT_SERVER";

// ---- Media ----------------------------------------------------------------
// Bit mask of the enabled stack codecs, kept in step with the USE keys.
inline constexpr char MEDIA_CODECS[] = "MEDIA_CODECS";
inline constexpr char MEDIA_CODEC_USE_G729AB[] = "MEDIA_CODEC_USE_G729AB";
inline constexpr char MEDIA_CODEC_USE_AMR_NB_OA[] = "MEDIA_CODEC_USE_AMR_NB_OA";
inline constexpr char MEDIA_CODEC_USE_AMR_NB_BE[] = "MEDIA_CODEC_USE_AMR_NB_BE";
inline constexpr char MEDIA_CODEC_USE_GSM[] = "MEDIA_CODEC_USE_GSM";
inline constexpr char MEDIA_CODEC_USE_PCMA[] = "MEDIA_CODEC_USE_PCMA";
inline constexpr char MEDIA_CODEC_USE_PCMU[] = "MEDIA_CODEC_USE_PCMU";
inline constexpr char MEDIA_CODEC_USE_G722[] = "MEDIA_CODEC_USE_G722";
inline constexpr char MEDIA_CODEC_USE_SPEEX_NB[] = "MEDIA_CODEC_USE_SPEEX_NB";
inline constexpr char MEDIA_CODEC_USE_SPEEX_WB[] = "MEDIA_CODEC_USE_SPEEX_WB";
inline constexpr char MEDIA_CODEC_USE_SPEEX_UWB[] = "MEDIA_CODEC_USE_SPEEX_UWB";
inline constexpr char MEDIA_CODEC_USE_OPUS[] = "MEDIA_CODEC_USE_OPUS";
inline constexpr char MEDIA_CODEC_USE_OPUS16K[] = "MEDIA_CODEC_USE_OPUS16k";
inline constexpr char MEDIA_CODEC_USE_VP8[] = "MEDIA_CODEC_USE_VP8";
inline constexpr char MEDIA_CODEC_USE_H263[] = "MEDIA_CODEC_USE_H263";
inline constexpr char MEDIA_CODEC_USE_H263P[] = "MEDIA_CODEC_USE_H263P";
inline constexpr char MEDIA_CODEC_USE_H264BP[] = "MEDIA_CODEC_USE_H264BP";
inline constexpr char MEDIA_CODEC_USE_H264MP[] = "MEDIA_CODEC_USE_H264MP";
inline constexpr char MEDIA_CODEC_USE_H264BP10[] = "MEDIA_CODEC_USE_H264BP10";
inline constexpr char MEDIA_CODEC_USE_H264BP20[] = "MEDIA_CODEC_USE_H264BP20";
inline constexpr char MEDIA_CODEC_USE_H264BP30[] = "MEDIA_CODEC_USE_H264BP30";
inline constexpr char MEDIA_CODEC_USE_THEORA[] = "MEDIA_CODEC_USE_THEORA";
inline constexpr char MEDIA_CODEC_USE_MP4VES[] = "MEDIA_CODEC_USE_MP4VES";
inline constexpr char MEDIA_VIDEO_HARDWARE_ENCODER[] = "MEDIA_VIDEO_HARDWARE_ENCODER";
inline constexpr char MEDIA_PREFERRED_VIDEO_SIZE[] = "MEDIA_PREFERRED_VIDEO_SIZE";
inline constexpr char MEDIA_VIDEO_BANDWIDTH[] = "MEDIA_VIDEO_BANDWIDTH";
inline constexpr char MEDIA_VIDEO_TRANSPORT_TCP_2[] = "MEDIA_VIDEO_TRANSPORT_TCP_2";
inline constexpr char MEDIA_AUDIO_TRANSPORT_TCP_2[] = "MEDIA_AUDIO_TRANSPORT_TCP_2";
inline constexpr char WLAN_MEDIA_VIDEO_BANDWIDTH[] = "WLAN_MEDIA_VIDEO_BANDWIDTH";
inline constexpr char WLAN_MEDIA_VIDEO_SIZE[] = "WLAN_MEDIA_VIDEO_SIZE";
inline constexpr char THREEG_MEDIA_VIDEO_BANDWIDTH[] = "3G_MEDIA_VIDEO_BANDWIDTH";
inline constexpr char THREEG_MEDIA_VIDEO_SIZE[] = "3G_MEDIA_VIDEO_SIZE";

// ---- NAT traversal --------------------------------------------------------
inline constexpr char NATT_USE_STUN[] = "NATT_USE_STUN";
inline constexpr char NATT_USE_ICE[] = "NATT_USE_ICE";
inline constexpr char NATT_STUN_DISCO[] = "NATT_STUN_DISCO";
inline constexpr char NATT_STUN_SERVER[] = "NATT_STUN_SERVER";
inline constexpr char NATT_STUN_PORT[] = "NATT_STUN_PORT";

// ---- Security -------------------------------------------------------------
inline constexpr char SECURITY_IMSAKA_AMF[] = "SECURITY_IMSAKA_AMF";
inline constexpr char SECURITY_IMSAKA_OPID[] = "SECURITY_IMSAKA_OPID";
inline constexpr char SECURITY_SSL_FILE_KEY_PRIV[] = "SECURITY_SSL_FILE_KEY_PRIV";
inline constexpr char SECURITY_SSL_FILE_KEY_PUB[] = "SECURITY_SSL_FILE_KEY_PUB";
inline constexpr char SECURITY_SSL_FILE_KEY_CA[] = "SECURITY_SSL_FILE_KEY_CA";
// 0 none, 1 optional, 2 mandatory.
inline constexpr char SECURITY_SRTP_MODE[] = "SECURITY_SRTP_MODE";

// ---- Services, QoS, RCS ---------------------------------------------------
inline constexpr char XCAP_ENABLED[] = "XCAP_ENABLED";
inline constexpr char RCS_AUTO_ACCEPT_PAGER_MODE_IM[] = "RCS_AUTO_ACCEPT_PAGER_MODE_IM";
inline constexpr char RCS_USE_PRESENCE[] = "RCS_USE_PRESENCE";
inline constexpr char RCS_USE_MWI[] = "RCS_USE_MWI";
inline constexpr char QOS_USE_SESSION_TIMERS[] = "QOS_USE_SESSION_TIMERS";
inline constexpr char QOS_SIP_CALLS_TIMEOUT[] = "QOS_SIP_CALLS_TIMEOUT";
inline constexpr char QOS_REFRESHER[] = "QOS_REFRESHER";

// ---- Account and application ----------------------------------------------
inline constexpr char ACCOUNT_NAME[] = "ACCOUNT_NAME";
inline constexpr char ACCOUNT_EMAIL[] = "ACCOUNT_EMAIL";
inline constexpr char ACCOUNT_AVATAR[] = "ACCOUNT_AVATAR";
inline constexpr char DISABLE_PUSH_NOTIFICATIONS[] = "DisablePushNotifications";
inline constexpr char AUTO_LOGIN[] = "AutoLogin";
inline constexpr char CALL_AFTER_LOGIN[] = "CallAfterLogin";
inline constexpr char PRODUCT_NAME[] = "PRODUCT_NAME";

// ---- Defaults -------------------------------------------------------------
// The operator's hosts. They are only defaults: the "DefaultSetting" list of
// the resources, the login screen and the registrar's answers replace them.
inline constexpr char DEFAULT_NETWORK_REALM[] = "sip.vantrelmore.com";
inline constexpr char DEFAULT_NATT_STUN_SERVER[] = "stun.vantrelmore.com";
inline constexpr char DEFAULT_NETWORK_WEBSERVER[] = "http://web.vantrelmore.com";
inline constexpr char DEFAULT_NETWORK_REPORTSERVER[] = "report.vantrelmore.com/ecarvon";
inline constexpr char DEFAULT_NETWORK_DOCUMENT_SERVER[] = "doc.vantrelmore.com";
// Used when the resources carry no "DefaultSetting" list.
inline constexpr int DEFAULT_NETWORK_PCSCF_PORT_BUILTIN = 5088;

inline constexpr char DEFAULT_NETWORK_TRANSPORT[] = "tcp";
inline constexpr char DEFAULT_NETWORK_IP_VERSION[] = "ipv4";
inline constexpr int DEFAULT_NETWORK_REGISTRATION_TIMEOUT = 600;
inline constexpr int DEFAULT_NETWORK_PCSCF_PORT = 0;
inline constexpr int DEFAULT_NETWORK_XMPP_SERVER_PORT = 80;
inline constexpr int DEFAULT_MEDIA_CODECS = -1;
inline constexpr int DEFAULT_MEDIA_VIDEO_HARDWARE_ENCODER = 3;
inline constexpr int DEFAULT_WLAN_MEDIA_VIDEO_BANDWIDTH = 192;
inline constexpr int DEFAULT_THREEG_MEDIA_VIDEO_BANDWIDTH = 64;
inline constexpr int DEFAULT_MEDIA_VIDEO_BANDWIDTH = 64;
inline constexpr int DEFAULT_NATT_STUN_PORT = 3478;
inline constexpr char DEFAULT_SECURITY_IMSAKA_AMF[] = "0x0000";
inline constexpr char DEFAULT_SECURITY_IMSAKA_OPID[] = "0x00000000000000000000000000000000";

// Notification posted (synchronously, on the writer's thread) when a write to
// an account store changes a value, and once after each reset.
inline constexpr char kNgnUserDefaultsDidChangeNotification[] = "NgnUserDefaultsDidChangeNotification";
