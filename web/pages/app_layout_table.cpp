// The browser application's pages, sections and menus; what each menu shows
// is placed by the encoder page's rows (params/encoder_page.cpp).
#include "web/pages/app_layout.h"

namespace web {
namespace {

// The meter bar: the output's scope and spectrum, linking to the sound cards.
constexpr const char* kScopeViews[] = {"io", "io_simple", "fm", "kvlk_decoder", "kvlk_encoder", "vocrel"};
constexpr const char* kSpectrumViews[] = {"io", "fm", "kvlk_decoder", "kvlk_encoder"};
// The application shows the output's plain scope too, which this program
// builds no element of.
constexpr int kOutputScope[] = {OUTPUT_NORMAL_WAVE};
constexpr AppMenu kMeterBar[] = {
    {.id = ID_OPEN_IO_OUT_WAVE, .url = "/ioconfig/soundcards", .views = kScopeViews, .before = kOutputScope},
    {.id = ID_OPEN_IO_OUT_MPX, .url = "/ioconfig/soundcards", .views = kSpectrumViews},
};

constexpr AppMenu kStreamMenus[] = {
    {.id = ID_SUBLEVEL_KVLK_PHR},
    {.id = ID_SUBLEVEL_KVLK_PHR_RECOVERY},
    {.id = PARAM_KVLK_OUTPUTCOUNT, .listGroup = true},
};
constexpr AppSection kStream[] = {{.id = ID_NONE, .menus = kStreamMenus}};

constexpr AppMenu kInputMenus[] = {{.id = ID_OPEN_INPUTSOUNDCARD}, {.id = ID_OPEN_INPUTSOUNDCARDTILT}};
constexpr AppSection kInput[] = {{.id = ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP, .menus = kInputMenus}};

constexpr AppMenu kSecurityMenus[] = {{.id = ID_OPEN_KVLK_SECURITY}};
constexpr AppSection kSecurity[] = {{.id = ID_OPEN_KVLK_SECURITY_TOP, .menus = kSecurityMenus}};

constexpr AppMenu kGpsMenus[] = {{.id = ID_OPEN_KVLK_GPS_NMEA_PPS}, {.id = ID_OPEN_KVLK_GPS_STATUS}};
constexpr AppSection kGps[] = {{.id = ID_OPEN_KVLK_GPS_SFN, .menus = kGpsMenus}};

constexpr int kUptime[] = {NOSAVEPARAM_SWUPTIME};  // not an element of the encoder page
constexpr AppMenu kSystemInfoMenus[] = {{.id = ID_OPEN_SYSTEM_INFO, .after = kUptime}};
constexpr AppSection kSystemInfo[] = {{.id = ID_NONE, .menus = kSystemInfoMenus}};

constexpr AppPage kPages[] = {
    {.id = ID_SUBLEVEL_KVLK_PHR_STREAM, .url = "/stream", .titleBar = true, .meterBar = true, .sections = kStream},
    {.id = ID_SUBLEVEL_SOUNDCARDS_INPUT, .url = "/soundcards", .meterBar = true, .sections = kInput},
    {.id = ID_SUBLEVEL_KVLK_SECURITY, .url = "/security", .meterBar = true, .sections = kSecurity},
    {.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .meterBar = true, .sections = kGps},
    {.id = ID_OPEN_SYSTEM_INFO, .url = "/system_info", .titleBar = true, .sections = kSystemInfo},
};

constexpr AppLayoutTable kTable = {.top = ID_SUBLEVEL_KVLK, .url = "/", .meterBar = kMeterBar, .pages = kPages};

}  // namespace

const AppLayoutTable& appLayoutTable() { return kTable; }

}  // namespace web
