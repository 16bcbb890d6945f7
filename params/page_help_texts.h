// The help texts of the encoder page's elements. A row of the page names its
// text (params/encoder_page.h); the web server builds its help table from the
// rows.
#pragma once

namespace page_help {

inline constexpr const char* kEmptyHelp = "";

// The texts as the browser shows them: LF line breaks, HTML character
// references resolved by the browser, 7-bit ASCII.
inline constexpr const char* kAllowListHelp =
    "Whitelist of IP addresses for web interface access.\n\n"
    "The IP addresses in this list can access the web interface. There are several ways to specify "
    "IP address ranges, here are some examples: 127.0.0.1 Just 127.0.0.1. 192.*.*.* Any address "
    "that starts with 192. 192.0.0.0/8 Only check the first 8 bits, so any address that starts "
    "with 192. 192/8 Only check the first 8 bits, so any addres that starts with 192. 127.0.0.1, "
    "192.168.100.101 Those two addresses.";

inline constexpr const char* kBitRateHelp =
    "The recommended bitrate (and the default) for Kovalink is 320 kbps. &nbsp; Lower bitrates "
    "will decrease quality, while higher bitrates will increase quality at the cost of bandwidth "
    "use. &nbsp;Bitrates from 300-400 kbps are available, &nbsp;320 kbps and higher are supported.";

inline constexpr const char* kResetIntervalHelp =
    "The Kovalink server will periodically send &ldquo;reset packets&rdquo; to synchronize the "
    "client. Depending on the stability of the connection, it may be necessary to send these "
    "packets more frequently. On most connections, the default (and maximum) of 5 seconds is "
    "generally sufficient. Decrease this value to send reset packets more frequently.";

inline constexpr const char* kRecoverySpanHelp =
    "Adjusts how frequently the error correction packets will be sent. A setting of 0 will disable "
    "sending of error correction packets. Smaller values will send packets more frequently and "
    "consume additional bandwidth.";

inline constexpr const char* kRecoveryOverheadHelp =
    "Adjusts the number of error correction packets sent at each interval. Larger values will "
    "consume more bandwidth. As with the error correction span, a value of 0 will disable sending "
    "of error correction packets.";

inline constexpr const char* kRateLimitHelp =
    "Attempts to limit the bandwidth use (including error correction) below the specified value. "
    "This value will change dynamically depending on the error correction span and overhead settings, "
    "so use this setting to predict approximately how much bandwidth your Kovalink stream will "
    "ultimately consume when applying error correction.";

inline constexpr const char* kProtectStreamHelp =
    "Encodes the stream to make it hard for external parties to take over the stream.\n\n"
    "(We say \"make it hard\" because in the end, anything can be hacked).";

inline constexpr const char* kStreamKeyHelp =
    "Hash code used for encoding the stream.\n\n"
    "This code must be the same on the encoder and all decoders.\n\n"
    "In general it's a bad idea to show this code... But: You need it if you ever want to add "
    "an extra decoder to your stream. And if someone has access to this interface, they can interfere "
    "with everything already.";

inline constexpr const char* kPasswordHelp =
    "Enables entering a password, which is transcoded to a hash.\n\n"
    "You can enter a password here, which is hashed and put in Active hash.";

inline constexpr const char* kPasswordApplyHelp = "Hashes the password.";

inline constexpr const char* kHashHelp = "You can enter a hash code here, to be put in Active hash.";

inline constexpr const char* kHashApplyHelp = "Activate the hash code.";

inline constexpr const char* kDestinationSwitchHelp =
    "Enables or disables sending Kovalink traffic to each destination individually.";

inline constexpr const char* kDestinationAddressHelp =
    "Specify the IP address of the host running the Kovalink client. Multicast and broadcast "
    "IP addresses are also supported (any valid multicast IP, or x.x.x.255 for broadcast to an "
    "entire subnet).";

inline constexpr const char* kDestinationPortHelp =
    "Specify the IP port on which Kovalink traffic will be sent. The default is port 8854 and "
    "generally should not need to be changed unless some other application is utilizing port "
    "8854.";

inline constexpr const char* kDestinationInterfaceHelp =
    "The network interface on the pc to send the data to.\n\n"
    "Typically, the operating system will automatically figure out to which network port data "
    "needs to be sent to reach the target IP address. But in some cases - especially when using "
    "multiple internet providers or links for redundancy - you might want to decide this yourself. "
    "If 2 internet providers are available that can both reach the target IP address (or, multiple "
    "IP addresses that all point to the same target device), you can decide which data is sent "
    "via which provider. The OS will probably choose the same provider for both streams, which "
    "would remove much of the redundancy.";

inline constexpr const char* kInputDeviceHelp =
    "Selects a WDM device to use for input. This setting is overridden when &ldquo;ASIO Input "
    "Left&rdquo; is set to anything other than &ldquo;No ASIO&rdquo;.";

inline constexpr const char* kInputGainHelp =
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

inline constexpr const char* kTiltSwitchHelp = "Enables or disables input tilt correction.";

inline constexpr const char* kTiltTimeConstantHelp =
    "RC value of the first highpass filter.Tilt is often caused by a Resistor and Capacitor (RC) "
    "circuit, which acts as a highpass filter. For example, a sound card might use an RC circuit "
    "to remove DC offset from a signal. Unfortunately, this also reduces the audio quality and "
    "makes processing more difficult.The tilt correction filter in Tarvo QVD inverts the effect "
    "of an RC circuit, thus restoring the original signal (except for the DC offset).This slider "
    "sets the RC value of the RC circuit to be inverted.";

// Texts of elements whose help the browser is not given.
inline constexpr const char* kSystemGroupHelp =
    "Non-audio settings.\n\nConfiguration and its sub-screens control the non-audio parts of "
    "Pralvik, such as performance, foreign language support, scheduling, interfacing, sound cards "
    "and FM/AM transmitter settings.";

inline constexpr const char* kWebGroupHelp =
    "Web interface to configure Pralvik remotely.\n\n"
    "Pralvik contains a web server that shows all the Pralvik settings in a browser, enabling "
    "configuring it from a remote pc, phone or tablet.\n\n"
    "Important: At this moment the web interface is NOT protected against unauthorized use. Anyone "
    "can get in and change settings. So DO NOT USE THIS on a system with an open internet connection.\n\n"
    "Metering is not visible in this interface, so if you can, it's often easier to use a program "
    "like TeamViewer to login to the pc remotely.";

inline constexpr const char* kWebHeadingHelp = "Setting for the Pralvik web interface.";

inline constexpr const char* kWebSwitchHelp =
    "Enables the web interface.\n\nImportant: At this moment the web interface is NOT protected "
    "against unauthorized use. Anyone can get in and change settings. So DO NOT USE THIS on a "
    "system with an open internet connection.\n\n"
    "Both enabling and disabling the web interface requires a restart!";

inline constexpr const char* kEncoderGroupHelp =
    "Controls the built-in Kovalink encoder.\n\n"
    "Kovalink is a codec that can be used to send the full composite signal, including pilot "
    "and RDS, with perfect peak control and no MPEG-like artifacts, from Pralvik to your transmitter, "
    "using only low bitrates.\n\nSeveral error recovery and redundancy measures are built in.";

inline constexpr const char* kGpsHeadingHelp = "Enables GPS time stamping. Requires a GPS receiver!";

inline constexpr const char* kGpsSwitchHelp =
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

inline constexpr const char* kGpsDeviceHelp =
    "Selects a GPS NMEA device.\n\nIn most cases, a driver is needed to talk to GPS receivers, "
    "which typically have an RS232-type interface, to make them work via USB. (If you have an "
    "RS232 interface on your pc, you can probably use it directly.)\n\n"
    "When selecting a COM port, it will be opened at 9600 baud, 8 bits, Negative parity, 1 stop "
    "bit. For any other settings use Name.";

inline constexpr const char* kGpsDeviceNameHelp =
    "Selects an NMEA input file/name.\n\nUsually, you should select a COM port in GPS NMEA device. "
    "If the NMEA is routed in some other way, or if the standard COM port settings are incorrect, "
    "selecting the name might work.";

inline constexpr const char* kSecurityHeadingHelp =
    "Settings that protect the Kovalink stream against external interference.";

inline constexpr const char* kDestinationsHeadingHelp = "All the target (decoder) addresses.";

inline constexpr const char* kInputGroupHelp =
    "Input audio settings.\n\nYou can receive input using ASIO (preferred if your sound card "
    "supports it), the standard Windows audio layer, and if you have installed VLC, an audio "
    "stream.";

inline constexpr const char* kInputHeadingHelp = "General input settings.";

inline constexpr const char* kGainHeadingHelp = "Adjusts the input level if the input level is low.";

inline constexpr const char* kTiltHeadingHelp =
    "Corrects tilt problems in the input signal.\n\n"
    "If you have an analog signal path from the studio to Pralvik, you might have some tilt issues "
    "(a square wave does not look like a square wave anymore.\n\n\n\n"
    "Tilt correction lets you correct this, which slightly improves the audio quality (mainly "
    "the bass) and also helps the declipper to function optimally.";

inline constexpr const char* kTiltDisplayHeadingHelp =
    "Display of the input before (left) and after (right) detilting.";

}  // namespace page_help
