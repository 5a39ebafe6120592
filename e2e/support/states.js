// Backend records for the scripted bridge, shaped as the launcher sends them.
'use strict';

function state(over = {}) {
  const base = {
    ready: true, busy: false, running: false,
    phase: { phase: 'idle', message: '', filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0, bytesPerSec: 0, etaSeconds: -1, indeterminate: false, terminal: false, at: 0 },
    game: { found: true, dir: 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\Skyrim Special Edition', version: '1.6.1170.0', supported: true, supportedVersions: ['1.6.1170.0'], source: 'steam', writable: true },
    client: { version: '2.4.1', installedVersion: '2.4.0', channel: 'stable', files: 412, totalBytes: 404334182, updateFiles: 6, updatePrune: 0, updateBytes: 88080384, upToDate: false, checked: true, offline: false },
    account: { enabled: false, mode: 'offline', loggedIn: false, profileId: 4821907, registerOpen: true },
    server: { name: 'Hollowmarch', host: 'play.hollowmarch.net', port: 7777, state: 'online', pingMs: 38, players: 117, maxPlayers: 300 },
    launcher: { version: '1.5.0', manifestUrl: 'https://hollowmarch.net/client/manifest.json', logPath: '/tmp/launcher.log', configDir: '/tmp' },
    settings: { channel: 'stable', ignoreVersion: false, rememberEmail: true, seenPlayerIdIntro: true, seenFirstRunNote: true, downloadLimit: 0 },
    news: [], firstRun: false, configReset: false,
  };
  const out = JSON.parse(JSON.stringify(base));
  for (const [k, v] of Object.entries(over)) {
    const both = v && typeof v === 'object' && !Array.isArray(v) && out[k] && typeof out[k] === 'object';
    out[k] = both ? { ...out[k], ...v } : v;
  }
  return out;
}

const realms = {
  realms: [
    { key: 'eu', name: 'Frostmere (EU)', host: 'eu.hollowmarch.net', port: 7777, players: 117, maxPlayers: 300, online: true },
    { key: 'na', name: 'Whiterun Reach — North America East Coast', host: 'na.hollowmarch.net', port: 7777, players: 0, maxPlayers: 0, online: true },
    { key: 'test', name: 'Proving Grounds', host: 'test.hollowmarch.net', port: 7777, players: 0, maxPlayers: 50, online: false },
  ],
  selected: 'eu',
};

const news = {
  items: [
    { id: 'n1', tag: 'Patch', title: 'Client 2.4.1: faster loading, fewer desyncs', body: 'Cell loading no longer stalls the chat.', url: 'https://hollowmarch.net/news/241', at: Date.now() - 3 * 3600 * 1000 },
    { id: 'n2', title: 'Server maintenance on Sunday', body: 'Two hours from 06:00 UTC.', at: Date.now() - 2 * 86400 * 1000 },
  ],
};

function answers(over = {}) {
  return {
    Status: state(),
    GetSettings: { settings: state().settings },
    Preflight: { state: state() },
    Realms: realms,
    SelectRealm: { ...realms, selected: 'na' },
    ServerStatus: { server: state().server },
    News: news,
    Characters: { characters: [], manage: false, selectedId: 0, maxSlots: 1 },
    ...over,
  };
}

module.exports = { state, answers, realms, news };
