// ESLint for the interface page (classic scripts in the browser, tested by
// node) and the OCR workers (node). Run from the repository's root by
// scripts/check-format.
'use strict';

const js = require('@eslint/js');
// Layout is Prettier's (prettier.config.js): ESLint's rules on it are off.
const prettier = require('eslint-config-prettier');

const browser = [
  'window',
  'document',
  'location',
  'navigator',
  'console',
  'setTimeout',
  'clearTimeout',
  'setInterval',
  'clearInterval',
  'requestAnimationFrame',
  'URLSearchParams',
  'fetch',
  'FileReader',
  'Blob',
  'URL',
  'Image',
  'Promise',
  'Map',
  'Set',
  'self',
  'getComputedStyle',
  'HTMLElement',
  'Node',
  'Event',
  'KeyboardEvent',
  'MutationObserver',
  'XMLHttpRequest',
  'FormData',
  'performance',
  'jQuery',
  'alert',
  'confirm'
];
const node = [
  'require',
  'module',
  'exports',
  '__dirname',
  '__filename',
  'process',
  'Buffer',
  'console',
  'setTimeout',
  'clearTimeout',
  'setInterval',
  'clearInterval',
  'setImmediate',
  'URL',
  'TextDecoder',
  'TextEncoder',
  'AbortController',
  'fetch',
  'structuredClone',
  'queueMicrotask',
  'performance'
];
const globals = (names) => Object.fromEntries(names.map((n) => [n, 'readonly']));

module.exports = [
  { ignores: ['**/node_modules/**'] },
  js.configs.recommended,
  prettier,
  {
    rules: {
      // `catch (e) {}` is how the page says "keep going"; the binding stays for older engines' sake.
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
      // Text cleaning matches control characters on purpose.
      'no-control-regex': 'off',
      // A value set before a `try` that may not change it is kept for clarity.
      'no-useless-assignment': 'off'
    }
  },
  {
    files: ['web/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: globals(browser.concat(['module', 'require']))
    }
  },
  {
    files: ['web/test/**/*.js', 'service/ocr-worker/**/*.js', 'tools/web-lint/**/*.js', 'tools/web-lists/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: globals(node) }
  }
];
