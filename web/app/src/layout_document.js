// The layout the application is built from ("/layout.json"): pages,
// sections, menus and the elements they show, by element ID.
import { ID } from './vocabulary.js';

const w = (id, extra = {}) => ({ widget: id, ...extra });

const meterBarWidgets = [
  {
    menu: ID.ID_OPEN_IO_OUT_WAVE,
    url: '/ioconfig/soundcards',
    show_in_views: ['io', 'io_simple', 'fm', 'kvlk_decoder', 'kvlk_encoder', 'vocrel'],
    menuWidgets: [w(ID.OUTPUT_NORMAL_WAVE), w(ID.OUTPUT_FM_WAVE)],
  },
  {
    menu: ID.ID_OPEN_IO_OUT_MPX,
    url: '/ioconfig/soundcards',
    show_in_views: ['io', 'fm', 'kvlk_decoder', 'kvlk_encoder'],
    menuWidgets: [w(ID.OUTPUT_FM_MPX)],
  },
];

const outputRows = [];
const kOutputCount = ID.PARAM_KVLK_IP_0 - ID.PARAM_KVLK_Enabled_0;
for (let k = 0; k < kOutputCount; k++) {
  outputRows.push({
    widgets: [
      w(ID.PARAM_KVLK_Enabled_0 + k), w(ID.PARAM_KVLK_IP_0 + k), w(ID.PARAM_KVLK_Port_0 + k),
      w(ID.PARAM_KVLK_Interface_0 + k),
    ],
  });
}

export const layoutDocument = {
  top: ID.ID_SUBLEVEL_KVLK,
  url: '/',
  notificationWidgets: [
    w(ID.NOSAVEPARAM_has_gps_lock, { widgetOptions: [{ renderAsIcon: 'fas fa-satellite-dish' }] }),
    w(ID.ID_ORBECK_KOEK_ERRORS),
  ],
  pages: [
    {
      page: ID.ID_SUBLEVEL_KVLK_PHR_STREAM,
      url: '/stream',
      pageTitle: {},
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: ID.ID_NONE,
          sectionContents: [
            {
              menu: ID.ID_SUBLEVEL_KVLK_PHR,
              menuWidgets: [
                ID.PARAM_KVLK_Version, ID.PARAM_KVLK_PlusEnabled, ID.PARAM_KVLK_Bitrate_V0, ID.PARAM_KVLK_Bitrate_V1,
                ID.PARAM_KVLK_Bitrate_V4PLUS, ID.PARAM_KVLK_VariableBitrate, ID.PARAM_KVLK_VariableBitrateBits,
                ID.PARAM_KVLK_VariableBitrateQuality,
              ].map((id) => w(id)),
            },
            {
              menu: ID.ID_SUBLEVEL_KVLK_PHR_RECOVERY,
              menuWidgets: [
                ID.PARAM_KVLK_ResetInterval, ID.PARAM_KVLK_RedundancyPacketDelay,
                ID.PARAM_KVLK_RedundancyPacketOverhead, ID.PARAM_KVLK_TRPMaxBytesPerSecond,
              ].map((id) => w(id)),
            },
            { listGroup: ID.PARAM_KVLK_OUTPUTCOUNT, listGroupWidgets: outputRows },
          ],
        },
      ],
    },
    {
      page: ID.ID_SUBLEVEL_SOUNDCARDS_INPUT,
      url: '/soundcards',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: ID.ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP,
          sectionContents: [
            { menu: ID.ID_OPEN_INPUTSOUNDCARD, menuWidgets: [w(ID.NOSAVEPARAM_INPUT1_Device), w(ID.PARAM_INPUT1_Gain)] },
            {
              menu: ID.ID_OPEN_INPUTSOUNDCARDTILT,
              menuWidgets: [
                w(ID.PARAM_inputtilt_on),
                w(ID.PARAM_inputtilt_rc),
                { group: 'simple', widgets: [w(ID.INPUT_WAVE2), w(ID.INPUT_WAVE_DETILTED)] },
              ],
            },
          ],
        },
      ],
    },
    {
      page: ID.ID_SUBLEVEL_KVLK_SECURITY,
      url: '/security',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: ID.ID_OPEN_KVLK_SECURITY_TOP,
          sectionContents: [
            {
              menu: ID.ID_OPEN_KVLK_SECURITY,
              menuWidgets: [
                w(ID.PARAM_KVLK_PasswordProtectStream),
                w(ID.PARAM_KVLK_Key, { advanced: true }),
                w(ID.NOSAVEPARAM_KVLK_Password, { advanced: true }),
                w(ID.NOSAVEPARAM_KVLK_Password_Apply, { advanced: true }),
                w(ID.NOSAVEPARAM_KVLK_Hash, { advanced: true }),
                w(ID.NOSAVEPARAM_KVLK_Hash_Apply, { advanced: true }),
              ],
            },
          ],
        },
      ],
    },
    {
      page: ID.ID_SUBLEVEL_KVLK_GPS,
      url: '/gps',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: ID.ID_OPEN_KVLK_GPS_SFN,
          sectionTitle: { onWidget: ID.PARAM_KVLK_gps_stamping_enabled },
          sectionContents: [
            {
              menu: ID.ID_OPEN_KVLK_GPS_NMEA_PPS,
              menuWidgets: [
                w(ID.PARAM_KVLK_GpsNmeaDeviceSelection), w(ID.PARAM_KVLK_GpsNmeaDeviceName),
                w(ID.PARAM_KVLK_GpsNmeaDeviceBaudrate), w(ID.PARAM_KVLK_GpsStampingDelay),
              ],
            },
            {
              menu: ID.ID_OPEN_KVLK_GPS_STATUS,
              menuWidgets: [
                w(ID.NOSAVEPARAM_has_gps_lock),
                {},
                {
                  group: 'checkbox',
                  widgets: [w(ID.NOSAVEPARAM_has_nmea_timestamps), w(ID.NOSAVEPARAM_has_nmea_timestamps_timestamp)],
                },
                w(ID.NOSAVEPARAM_has_gps_encoderOffset, { advanced: true }),
                w(ID.NOSAVEPARAM_gpsStatus_stamperSampleRate, { advanced: true }),
                {},
                {},
                {},
                {},
              ],
            },
          ],
        },
      ],
    },
    {
      page: ID.ID_OPEN_SYSTEM_INFO,
      url: '/system_info',
      pageTitle: {},
      pageContents: [
        {
          section: ID.ID_NONE,
          sectionContents: [
            { menu: ID.ID_OPEN_SYSTEM_INFO, menuWidgets: [w(ID.NOSAVEPARAM_SWVERSION), w(ID.NOSAVEPARAM_SWUPTIME)] },
          ],
        },
      ],
    },
  ],
};
