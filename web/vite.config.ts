/// <reference types="vitest/config" />
import { createServer, defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// Dates on the page are rendered in the local zone; tests pin one so they read the same everywhere.
process.env.TZ = 'Europe/Bratislava';

// The display before the core's first answer (header, lines, footer) does not depend on the core:
// it is rendered into index.html here, so the first paint shows it without waiting for the script,
// which then hydrates it (main.ts). The style sheet and the script go inside index.html too, so the
// webview asks the core for one file and paints once the page has arrived.
function prerenderedPage(): Plugin {
  let root = '';
  let sourcemap = false;
  return {
    name: 'velmor-prerender',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      sourcemap = !!config.build.sourcemap;
    },
    generateBundle: {
      order: 'post',
      async handler(_options, bundle) {
        const page = bundle['index.html'];
        if (!page || page.type !== 'asset') this.error('the build has no index.html');
        const server = await createServer({
          root,
          configFile: false,
          logLevel: 'error',
          appType: 'custom',
          plugins: [svelte()],
          server: { middlewareMode: true, hmr: false, ws: false },
        });
        let body: string;
        try {
          const mod = (await server.ssrLoadModule('/src/prerender.ts')) as typeof import('./src/prerender');
          body = mod.prerender().body;
        } finally {
          await server.close();
        }
        let html = String(page.source);
        const mount = '<div id="app"></div>';
        if (!html.includes(mount)) this.error('index.html has no empty mount element');
        html = html.replace(mount, () => `<div id="app">${body}</div>`);

        for (const [name, file] of Object.entries(bundle)) {
          const href = `./${name}`;
          if (file.type === 'asset' && name.endsWith('.css')) {
            const tag = new RegExp(`<link rel="stylesheet"[^>]*href="${escape(href)}"[^>]*>`);
            if (!tag.test(html)) continue;
            html = html.replace(tag, () => `<style>${String(file.source)}</style>`);
            delete bundle[name];
          } else if (file.type === 'chunk' && file.isEntry) {
            const tag = new RegExp(`<script type="module"[^>]*src="${escape(href)}"[^>]*></script>`);
            // The HTML parser would end the element early at "</script", or after "<!--" followed
            // by "<script" somewhere: such a script stays a file.
            // A source map names the script's file, which then has to stay.
            if (!tag.test(html) || sourcemap || /<\/script|<!--[\s\S]*<script/i.test(file.code)) continue;
            const code = file.code;
            html = html.replace(tag, () => `<script type="module">${code}</script>`);
            delete bundle[name];
          }
        }
        page.source = html;
      },
    },
  };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export default defineConfig({
  // The core serves the page from its own scheme, so every asset path stays relative.
  base: './',
  plugins: [svelte(), svelteTesting(), prerenderedPage()],
  server: { host: '127.0.0.1', port: 5186, strictPort: true },
  build: {
    // The system webview of the oldest supported systems.
    target: ['safari15'],
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
  },
});
