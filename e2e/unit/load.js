// Loads page scripts into a fresh context whose global object plays `window`.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
require('../support/clock');

const dist = path.join(__dirname, '..', '..', 'frontend', 'dist', 'js');

function load(files, extra = {}) {
  const ctx = vm.createContext({ console, setTimeout, Promise, Date, JSON, Error, ...extra });
  ctx.window = ctx;
  for (const f of files) vm.runInContext(fs.readFileSync(path.join(dist, f), 'utf8'), ctx, { filename: f });
  return ctx;
}

module.exports = { load };
