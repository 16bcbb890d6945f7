// Two classic scripts, not modules: the boot loader appends objects.js and
// the bundle in order, and both must see the globals objects.js declares.
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

const entries = {
  app: { entry: 'src/main.js', name: 'KovalinkApp', file: 'js/dynamic-min.js' },
  boot: { entry: 'src/boot.js', name: 'KovalinkBoot', file: 'js/objectsloader-min.js' },
};

export default defineConfig(({ mode }) => {
  const which = entries[process.env.KOVALINK_ENTRY || 'app'];
  return {
    plugins: [vue({ template: { transformAssetUrls: false } })],
    define: {
      'process.env.NODE_ENV': JSON.stringify('production'),
      __VUE_OPTIONS_API__: 'false',
      __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    },
    build: {
      outDir: process.env.KOVALINK_OUT || 'dist',
      emptyOutDir: false,
      copyPublicDir: false,
      minify: mode !== 'development',
      lib: { entry: which.entry, name: which.name, formats: ['iife'], fileName: () => which.file },
    },
    test: { environment: 'node', include: ['test/**/*.test.js'] },
  };
});
