#include "web/help_texts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "params/param_ids.h"

namespace web {

namespace {

constexpr const char* kEmptyHelp = "";

// The texts as the browser shows them: LF line breaks, HTML character
// references resolved by the browser, 7-bit ASCII.
constexpr const char* kAllowListHelp =
    "Whitelist of IP addresses for web interface access.\n\n"
    "The IP addresses in this list can access the web interface. There are several ways to specify "
    "IP address ranges, here are some examples: 127.0.0.1 Just 127.0.0.1. 192.*.*.* Any address "
    "that starts with 192. 192.0.0.0/8 Only check the first 8 bits, so any address that starts "
    "with 192. 192/8 Only check the first 8 bits, so any addres that starts with 192. 127.0.0.1, "
    "192.168.100.101 Those two addresses.";

constexpr const char* kBitRateHelp =
    "The recommended bitrate (and the default) for Kovalink is 320 kbps. &nbsp; Lower bitrates "
    "will decrease quality, while higher bitrates will increase quality at the cost of bandwidth "
    "use. &nbsp;Bitrates from 300-400 kbps are available, &nbsp;320 kbps and higher are supported.";

constexpr const char* kResetIntervalHelp =
    "The Kovalink server will periodically send &ldquo;reset packets&rdquo; to synchronize the "
    "client. Depending on the stability of the connection, it may be necessary to send these "
    "packets more frequently. On most connections, the default (and maximum) of 5 seconds is "
    "generally sufficient. Decrease this value to send reset packets more frequently.";

constexpr const char* kRecoverySpanHelp =
    "Adjusts how frequently the error correction packets will be sent. A setting of 0 will disable "
    "sending of error correction packets. Smaller values will send packets more frequently and "
    "consume additional bandwidth.";

constexpr const char* kRecoveryOverheadHelp =
    "Adjusts the number of error correction packets sent at each interval. Larger values will "
    "consume more bandwidth. As with the error correction span, a value of 0 will disable sending "
    "of error correction packets.";

constexpr const char* kRateLimitHelp =
    "Attempts to limit the bandwidth use (including error correction) below the specified value. "
    "This value will change dynamically depending on the error correction span and overhead settings, "
    "so use this setting to predict approximately how much bandwidth your Kovalink stream will "
    "ultimately consume when applying error correction.";

constexpr const char* kProtectStreamHelp =
    "Encodes the stream to make it hard for external parties to take over the stream.\n\n"
    "(We say \"make it hard\" because in the end, anything can be hacked).";

constexpr const char* kStreamKeyHelp =
    "Hash code used for encoding the stream.\n\n"
    "This code must be the same on the encoder and all decoders.\n\n"
    "In general it's a bad idea to show this code... But: You need it if you ever want to add "
    "an extra decoder to your stream. And if someone has access to this interface, they can interfere "
    "with everything already.";

constexpr const char* kPasswordHelp =
    "Enables entering a password, which is transcoded to a hash.\n\n"
    "You can enter a password here, which is hashed and put in Active hash.";

constexpr const char* kPasswordApplyHelp = "Hashes the password.";

constexpr const char* kHashHelp = "You can enter a hash code here, to be put in Active hash.";

constexpr const char* kHashApplyHelp = "Activate the hash code.";

constexpr const char* kDestinationSwitchHelp =
    "Enables or disables sending Kovalink traffic to each destination individually.";

constexpr const char* kDestinationAddressHelp =
    "Specify the IP address of the host running the Kovalink client. Multicast and broadcast "
    "IP addresses are also supported (any valid multicast IP, or x.x.x.255 for broadcast to an "
    "entire subnet).";

constexpr const char* kDestinationPortHelp =
    "Specify the IP port on which Kovalink traffic will be sent. The default is port 8854 and "
    "generally should not need to be changed unless some other application is utilizing port "
    "8854.";

constexpr const char* kDestinationInterfaceHelp =
    "The network interface on the pc to send the data to.\n\n"
    "Typically, the operating system will automatically figure out to which network port data "
    "needs to be sent to reach the target IP address. But in some cases - especially when using "
    "multiple internet providers or links for redundancy - you might want to decide this yourself. "
    "If 2 internet providers are available that can both reach the target IP address (or, multiple "
    "IP addresses that all point to the same target device), you can decide which data is sent "
    "via which provider. The OS will probably choose the same provider for both streams, which "
    "would remove much of the redundancy.";

constexpr const char* kInputDeviceHelp =
    "Selects a WDM device to use for input. This setting is overridden when &ldquo;ASIO Input "
    "Left&rdquo; is set to anything other than &ldquo;No ASIO&rdquo;.";

constexpr const char* kInputGainHelp =
    "Adjusts the input level to QVD. Input metering should reach around 0 dB on peaks.Many facilities "
    "allow a lot of headroom in their signal path, with reference levels potentially as low as "
    "-24 dBFS for analog signals of +4 dBu. The factory presets in Tarvo QVD were designed for "
    "input levels around 0 dB on the input meters. With lower input levels than that, certain "
    "stages such as the declipper, noise removal, and AGC may not function as effectively as "
    "they can.Of course, it is still possible to accommodate lower input signal levels with a "
    "large amount of headroom. With this slider you can adjust the level such that under normal "
    "circumstances the peaks are at about 0 dB. If peaks are occasionally louder, that&#39;s "
    "no problem. Unlike some environments, the signal does not clip at 0 on the input metering.For "
    "best results, adjust the input gain of the soundcard mixer before&nbsp;adjusting this control. "
    "&nbsp;Setting gain stages is important in any system, and adding gain at this stage can "
    "potentially increase any noise introduced by the sound card.";

constexpr const char* kTiltSwitchHelp = "Enables or disables input tilt correction.";

constexpr const char* kTiltTimeConstantHelp =
    "RC value of the first highpass filter.Tilt is often caused by a Resistor and Capacitor (RC) "
    "circuit, which acts as a highpass filter. For example, a sound card might use an RC circuit "
    "to remove DC offset from a signal. Unfortunately, this also reduces the audio quality and "
    "makes processing more difficult.The tilt correction filter in Tarvo QVD inverts the effect "
    "of an RC circuit, thus restoring the original signal (except for the DC offset).This slider "
    "sets the RC value of the RC circuit to be inverted.";

// Texts of elements whose help the browser is not given.
constexpr const char* kSystemGroupHelp =
    "Non-audio settings.\n\nConfiguration and its sub-screens control the non-audio parts of "
    "Pralvik, such as performance, foreign language support, scheduling, interfacing, sound cards "
    "and FM/AM transmitter settings.";

constexpr const char* kWebGroupHelp =
    "Web interface to configure Pralvik remotely.\n\n"
    "Pralvik contains a web server that shows all the Pralvik settings in a browser, enabling "
    "configuring it from a remote pc, phone or tablet.\n\n"
    "Important: At this moment the web interface is NOT protected against unauthorized use. Anyone "
    "can get in and change settings. So DO NOT USE THIS on a system with an open internet connection.\n\n"
    "Metering is not visible in this interface, so if you can, it's often easier to use a program "
    "like TeamViewer to login to the pc remotely.";

constexpr const char* kWebHeadingHelp = "Setting for the Pralvik web interface.";

constexpr const char* kWebSwitchHelp =
    "Enables the web interface.\n\nImportant: At this moment the web interface is NOT protected "
    "against unauthorized use. Anyone can get in and change settings. So DO NOT USE THIS on a "
    "system with an open internet connection.\n\n"
    "Both enabling and disabling the web interface requires a restart!";

constexpr const char* kEncoderGroupHelp =
    "Controls the built-in Kovalink encoder.\n\n"
    "Kovalink is a codec that can be used to send the full composite signal, including pilot "
    "and RDS, with perfect peak control and no MPEG-like artifacts, from Pralvik to your transmitter, "
    "using only low bitrates.\n\nSeveral error recovery and redundancy measures are built in.";

constexpr const char* kGpsHeadingHelp = "Enables GPS time stamping. Requires a GPS receiver!";

constexpr const char* kGpsSwitchHelp =
    "Enables GPS time stamping. Requires a GPS receiver!\n\n"
    "With GPS time stamping, you can keep transmitters in a Single Frequency Network (SFN) in "
    "sync, within about 1 microsecond (1 millionth of a second).\n\n"
    "You have a Single Frequency Network if you have multiple transmitters that transmit at the "
    "exact same frequency with overlapping reception areas. By precisely adjusting the delay "
    "between the transmitter, taking the speed of light, where signals from both transmitters "
    "are about equal in strength and where large groups of potential listeners are into account, "
    "you can make sure that on a line between the transmitters there's good reception, and the "
    "signals do not interfere with each other.\n\n"
    "Note: This is NOT needed for RDS AF switching!";

constexpr const char* kGpsDeviceHelp =
    "Selects a GPS NMEA device.\n\nIn most cases, a driver is needed to talk to GPS receivers, "
    "which typically have an RS232-type interface, to make them work via USB. (If you have an "
    "RS232 interface on your pc, you can probably use it directly.)\n\n"
    "When selecting a COM port, it will be opened at 9600 baud, 8 bits, Negative parity, 1 stop "
    "bit. For any other settings use Name.";

constexpr const char* kGpsDeviceNameHelp =
    "Selects an NMEA input file/name.\n\nUsually, you should select a COM port in GPS NMEA device. "
    "If the NMEA is routed in some other way, or if the standard COM port settings are incorrect, "
    "selecting the name might work.";

constexpr const char* kSecurityHeadingHelp = "Settings that protect the Kovalink stream against external interference.";

constexpr const char* kDestinationsHeadingHelp = "All the target (decoder) addresses.";

constexpr const char* kInputGroupHelp =
    "Input audio settings.\n\nYou can receive input using ASIO (preferred if your sound card "
    "supports it), the standard Windows audio layer, and if you have installed VLC, an audio "
    "stream.";

constexpr const char* kInputHeadingHelp = "General input settings.";

constexpr const char* kGainHeadingHelp = "Adjusts the input level if the input level is low.";

constexpr const char* kTiltHeadingHelp =
    "Corrects tilt problems in the input signal.\n\n"
    "If you have an analog signal path from the studio to Pralvik, you might have some tilt issues "
    "(a square wave does not look like a square wave anymore.\n\n\n\n"
    "Tilt correction lets you correct this, which slightly improves the audio quality (mainly "
    "the bass) and also helps the declipper to function optimally.";

constexpr const char* kTiltDisplayHeadingHelp = "Display of the input before (left) and after (right) detilting.";

constexpr HelpAssignment kFixed[] = {
    {PARAM_WebServer_Whitelist, 1, kAllowListHelp},
    {PARAM_KVLK_Bitrate_V0, 1, kBitRateHelp},
    {PARAM_KVLK_ResetInterval, 1, kResetIntervalHelp},
    {PARAM_KVLK_RedundancyPacketDelay, 1, kRecoverySpanHelp},
    {PARAM_KVLK_RedundancyPacketOverhead, 1, kRecoveryOverheadHelp},
    {PARAM_KVLK_TRPMaxBytesPerSecond, 1, kRateLimitHelp},
    {PARAM_KVLK_PasswordProtectStream, 1, kProtectStreamHelp},
    {PARAM_KVLK_Key, 1, kStreamKeyHelp},
    {NOSAVEPARAM_KVLK_Password, 1, kPasswordHelp},
    {NOSAVEPARAM_KVLK_Password_Apply, 1, kPasswordApplyHelp},
    {NOSAVEPARAM_KVLK_Hash, 1, kHashHelp},
    {NOSAVEPARAM_KVLK_Hash_Apply, 1, kHashApplyHelp},
    {PARAM_KVLK_Interface_0, 1, kDestinationInterfaceHelp},
    {NOSAVEPARAM_INPUT1_Device, 1, kInputDeviceHelp},
    {PARAM_INPUT1_Gain, 1, kInputGainHelp},
    {PARAM_inputtilt_on, 1, kTiltSwitchHelp},
    {PARAM_inputtilt_rc, 1, kTiltTimeConstantHelp},
    {NOSAVEPARAM_SWVERSION, 1, kEmptyHelp},
    {PARAM_KVLK_Version, 1, kEmptyHelp},
    {ID_OPEN_FMOUTPUT, 0, kEmptyHelp},
    {ID_SUBLEVEL_GLOBAL, 0, kSystemGroupHelp},
    {ID_SUBLEVEL_GLOBAL_WEB, 0, kWebGroupHelp},
    {ID_OPEN_WEB, 0, kWebHeadingHelp},
    {PARAM_WebserverEnable, 0, kWebSwitchHelp},
    {ID_SUBLEVEL_KVLK, 0, kEncoderGroupHelp},
    {ID_OPEN_KVLK_SETTINGS_GPS, 0, kGpsHeadingHelp},
    {PARAM_KVLK_gps_stamping_enabled, 0, kGpsSwitchHelp},
    {PARAM_KVLK_GpsNmeaDeviceSelection, 0, kGpsDeviceHelp},
    {PARAM_KVLK_GpsNmeaDeviceName, 0, kGpsDeviceNameHelp},
    {ID_OPEN_KVLK_SECURITY, 0, kSecurityHeadingHelp},
    {ID_OPEN_KVLK, 0, kDestinationsHeadingHelp},
    {ID_SUBLEVEL_SOUNDCARDS_INPUT, 0, kInputGroupHelp},
    {ID_OPEN_INPUTSOUNDCARD, 0, kInputHeadingHelp},
    {ID_OPEN_INPUTSOUNDCARD_GAIN, 0, kGainHeadingHelp},
    {ID_OPEN_INPUTSOUNDCARDTILT, 0, kTiltHeadingHelp},
    {ID_OPEN_INPUTSOUNDCARDTILT2, 0, kTiltDisplayHeadingHelp},
};

constexpr std::size_t kFixedCount = sizeof kFixed / sizeof kFixed[0];
constexpr std::size_t kAssignmentCount = kFixedCount + 3 * kDestinationsWithHelp;

constexpr std::array<HelpAssignment, kAssignmentCount> buildAssignments() {
  std::array<HelpAssignment, kAssignmentCount> all{};
  std::size_t i = 0;
  for (const HelpAssignment& a : kFixed) all[i++] = a;
  for (int n = 0; n < kDestinationsWithHelp; ++n) {
    all[i++] = {PARAM_KVLK_Enabled_0 + n, 1, kDestinationSwitchHelp};
    all[i++] = {PARAM_KVLK_IP_0 + n, 1, kDestinationAddressHelp};
    all[i++] = {PARAM_KVLK_Port_0 + n, 1, kDestinationPortHelp};
  }
  return all;
}

constexpr std::array<HelpAssignment, kAssignmentCount> kAssignments = buildAssignments();

constexpr const char* kWebPortHelpStart =
    "Web interface port number.\n\n"
    "The port number at which the web interface can be reached. To access it, go to ";
constexpr const char* kWebPortHelpNoAddress = "the address of this pc with this port";
constexpr const char* kWebPortHelpEnd =
    "\n\nSo for example, on a local pc with the web host configured at port 8080 you can use "
    "http://127.0.0.1:8080 .";

// Appends text when all of it fits (with the end still to come); false otherwise.
bool appendWhole(char* out, std::size_t capacity, std::size_t reserve, const char* text) {
  std::size_t used = std::strlen(out);
  std::size_t n = std::strlen(text);
  if (used + n + reserve >= capacity) return false;
  std::memcpy(out + used, text, n + 1);
  return true;
}

}  // namespace

std::span<const HelpAssignment> encoderHelpAssignments() { return kAssignments; }

void formatWebPortHelp(char* out, std::size_t capacity, int port, std::span<const std::string> addresses) {
  if (capacity == 0) return;
  out[0] = '\0';
  const std::size_t reserve = std::strlen(kWebPortHelpEnd);
  if (!appendWhole(out, capacity, reserve, kWebPortHelpStart)) return;
  int written = 0;
  for (const std::string& address : addresses) {
    char piece[96];
    std::snprintf(piece, sizeof piece, "%shttp://%.45s:%d", written > 0 ? " or " : "", address.c_str(), port);
    if (!appendWhole(out, capacity, reserve, piece)) break;
    ++written;
  }
  if (written == 0) appendWhole(out, capacity, reserve, kWebPortHelpNoAddress);
  appendWhole(out, capacity, 0, kWebPortHelpEnd);
}

std::vector<std::string> machineAddressTexts() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace web
