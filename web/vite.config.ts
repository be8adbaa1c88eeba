/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// Dates on the page are rendered in the local zone; tests pin one so they read the same everywhere.
process.env.TZ = 'Europe/Bratislava';

export default defineConfig({
  // The core serves the page from its own scheme, so every asset path stays relative.
  base: './',
  plugins: [svelte(), svelteTesting()],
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
