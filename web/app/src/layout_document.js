// The layout the application is built from ("/layout.json"): pages,
// sections, menus and the elements they show, by element ID.
const w = (id, extra = {}) => ({ widget: id, ...extra });

const meterBarWidgets = [
  {
    menu: 12322,
    url: '/ioconfig/soundcards',
    show_in_views: ['io', 'io_simple', 'fm', 'kvlk_decoder', 'kvlk_encoder', 'vocrel'],
    menuWidgets: [w(10327), w(10252)],
  },
  {
    menu: 12323,
    url: '/ioconfig/soundcards',
    show_in_views: ['io', 'fm', 'kvlk_decoder', 'kvlk_encoder'],
    menuWidgets: [w(10251)],
  },
];

const outputRows = [];
for (let k = 0; k < 100; k++) {
  outputRows.push({ widgets: [w(4217 + k), w(4317 + k), w(4417 + k), w(4653 + k)] });
}

export const layoutDocument = {
  top: 11030,
  url: '/',
  notificationWidgets: [w(11771, { widgetOptions: [{ renderAsIcon: 'fas fa-satellite-dish' }] }), w(11086)],
  pages: [
    {
      page: 11797,
      url: '/stream',
      pageTitle: {},
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: -1,
          sectionContents: [
            { menu: 11160, menuWidgets: [6637, 8088, 4016, 6682, 8089, 8094, 8095, 8096].map((id) => w(id)) },
            { menu: 11803, menuWidgets: [4169, 4588, 4589, 4590].map((id) => w(id)) },
            { listGroup: 6998, listGroupWidgets: outputRows },
          ],
        },
      ],
    },
    {
      page: 10188,
      url: '/soundcards',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: 11804,
          sectionContents: [
            { menu: 10053, menuWidgets: [w(9051), w(542)] },
            {
              menu: 10168,
              menuWidgets: [w(457), w(458), { group: 'simple', widgets: [w(10389), w(10390)] }],
            },
          ],
        },
      ],
    },
    {
      page: 11792,
      url: '/security',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: 11791,
          sectionContents: [
            {
              menu: 11283,
              menuWidgets: [
                w(5349),
                w(5350, { advanced: true }),
                w(11284, { advanced: true }),
                w(11285, { advanced: true }),
                w(11286, { advanced: true }),
                w(11287, { advanced: true }),
              ],
            },
          ],
        },
      ],
    },
    {
      page: 11796,
      url: '/gps',
      meterBar: { meterBarWidgets },
      pageContents: [
        {
          section: 11795,
          sectionTitle: { onWidget: 6679 },
          sectionContents: [
            { menu: 11794, menuWidgets: [w(6759), w(6760), w(8213), w(7776)] },
            {
              menu: 13023,
              menuWidgets: [
                w(11771),
                {},
                { group: 'checkbox', widgets: [w(13024), w(13025)] },
                w(13037, { advanced: true }),
                w(13041, { advanced: true }),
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
      page: 13570,
      url: '/system_info',
      pageTitle: {},
      pageContents: [{ section: -1, sectionContents: [{ menu: 13570, menuWidgets: [w(11078), w(12262)] }] }],
    },
  ],
};
