#pragma once

// Every name under which the program stores something. The five positions
// keep the names older installations used; the port's name sits beside them.
namespace SettingsKeys {
inline constexpr const char* kOrganization = "ООО Мирволант";
inline constexpr const char* kApplication = "vorn";
inline constexpr const char* kWindowsKey = "HKEY_CURRENT_USER\\Software\\ООО Мирволант";
// Where older installations and administrators keep the line for every user.
inline constexpr const char* kWindowsMachineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ООО Мирволант";

inline constexpr const char* kPortIndex = "COM_NUM";
inline constexpr const char* kBaudIndex = "COM_SPEED";
inline constexpr const char* kDataBitsIndex = "COM_BITS";
inline constexpr const char* kParityIndex = "COM_PARITY";
inline constexpr const char* kStopBitsIndex = "STOP_BITS";
inline constexpr const char* kPortName = "PORT_NAME";
// The network address of the line (socket://, rfc2217://, modbus-tcp://)
// when the chosen line is one; missing for a port of the machine.
inline constexpr const char* kLineAddress = "LINE_ADDRESS";
// 1 when the adapter hears its own requests; missing means 0.
inline constexpr const char* kLineEcho = "LINE_ECHO";
// The quick search's answer allowance, in milliseconds.
inline constexpr const char* kAnswerAllowance = "ANSWER_ALLOWANCE_MS";
// The connection list of each port, in a group of its own.
inline constexpr const char* kDeviceLines = "DEVICE_LINES";
// The window's MQTT publishing, in a group of its own: on or off (missing
// means off), the broker's URL, the topic prefix, the user, the password
// file and the CA file.
inline constexpr const char* kPublishing = "MQTT";
inline constexpr const char* kPublishingOn = "PUBLISH";
inline constexpr const char* kPublishingUrl = "URL";
inline constexpr const char* kPublishingPrefix = "TOPIC_PREFIX";
inline constexpr const char* kPublishingUser = "USER";
inline constexpr const char* kPublishingPasswordFile = "PASSWORD_FILE";
inline constexpr const char* kPublishingCaFile = "CA_FILE";
// The folder the last accepted export went to.
inline constexpr const char* kExportFolder = "EXPORT_FOLDER";
// The point checks' tolerance, % of the span.
inline constexpr const char* kPointTolerance = "POINT_TOLERANCE_PERCENT";
}  // namespace SettingsKeys
