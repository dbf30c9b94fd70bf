'use strict';
// The demo site: the update-information document, the banner pictures and small HTML pages for
// the addresses the client opens in the browser.
const { banner } = require('./picture');

const PICTURES = { dashboard: banner('dashboard'), marketing: banner('marketing') };

function sendJson(res, status, value, headers = {}) {
  const body = `${JSON.stringify(value)}\n`;
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : body);
}

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => ({
  '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
}[c]));

const STYLE = 'body{font-family:sans-serif;margin:0;background:#1b1f24;color:#ddd}' +
  'header{background:#12222f;padding:14px 28px;font-weight:bold;color:#67afaf}' +
  'header a{color:#ddd;margin-left:18px;font-weight:normal}main{padding:8px 28px 28px}' +
  'a{color:#67afaf}code{background:#2b3138;padding:3px 6px;border-radius:3px;color:#fdb34c}' +
  'table{border-collapse:collapse}td,th{padding:4px 12px;border-bottom:1px solid #333;text-align:left}';

// body: HTML made by the caller, every outside value escaped.
function sendPage(res, status, title, body) {
  const html = '<!doctype html>\n<html lang="en"><head><meta charset="utf-8">' +
    `<title>${escapeHtml(title)} · Tarvo demo farm</title><style>${STYLE}</style></head><body>` +
    '<header>Tarvo demo farm<a href="/app/projects">Projects</a><a href="/my-profile">Profile</a>' +
    '<a href="/support/help-center">Help</a><a href="/en/download">Download</a></header>' +
    `<main><h1>${escapeHtml(title)}</h1>${body}</main></body></html>\n`;
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : html);
}

function sendPng(res, png) {
  res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Cache-Control': 'no-cache' });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : png);
}

const INSTALLER_NAMES = {
  win: (version) => `tarvosync-${version}-setup.exe`,
  mac: (version) => `tarvosync-${version}.dmg`,
  linux: (version) => `tarvosync-${version}-x86_64.tar.gz`,
};
const installerName = (version, platform) => INSTALLER_NAMES[platform](version);

// The update-information document; site: {version, marketing}.
function updateDocument(url, site, platform) {
  return {
    tarvochecker: {
      last_version: site.version,
      url: `${url}/downloads/${installerName(site.version, platform)}`,
      last_changelog: `<b>TARVOSync ${escapeHtml(site.version)}</b><ul><li>Frames arrive while the farm renders them.</li>` +
        '<li>Uploads from the 3D applications show in the Uploads tab.</li></ul>',
    },
    marketing: { active: Boolean(site.marketing), img: `${url}/pictures/marketing.png` },
    dashboard: { img: `${url}/pictures/dashboard.png` },
  };
}

const picture = (kind) => ({ png: PICTURES[kind] });

const money = (n) => `${(Math.round(n * 100) / 100).toFixed(2)} tc`;

function projectRows(projects) {
  if (projects.length === 0) return '<p>No projects yet: send a scene from your 3D application.</p>';
  const rows = projects.map((p) => `<tr><td><a href="/app/projects/${p.id}">${p.id}</a></td>` +
    `<td>${escapeHtml(p.filename || '(no scene yet)')}</td><td>${escapeHtml(p.status)}</td>` +
    `<td>${p.frames_rendered}/${p.frames_total}</td><td>${money(p.safe_amount)}</td></tr>`).join('');
  return `<table><tr><th>Id</th><th>Scene</th><th>Status</th><th>Frames</th><th>Cost</th></tr>${rows}</table>`;
}

// [path pattern, render(req, match) -> {title, body, status}] for every page of the site.
function pages(farm, site) {
  const all = () => [...farm.projects.values()].sort((a, b) => b.id - a.id);
  return [
    [/^\/$/, () => ({
      title: 'Welcome',
      body: '<p>This is the local stand-in for the render farm\'s web site.</p>' +
        '<ul><li><a href="/app/projects">Your projects</a></li><li><a href="/my-profile">Your profile and API key</a></li>' +
        '<li><a href="/support/help-center">Help center</a></li><li><a href="/en/download">Download TARVOSync</a></li></ul>',
    })],
    [/^\/my-profile$/, () => ({
      title: 'My profile',
      body: `<p>Account <b>${escapeHtml(farm.email)}</b> (id ${escapeHtml(farm.accountId)}), safe ${money(farm.safe)}.</p>` +
        `<p>Your API key: <code>${escapeHtml(site.key)}</code></p>` +
        '<p>Paste it into TARVOSync\'s login window to connect the desktop client to this account.</p>',
    })],
    [/^\/support\/help-center$/, () => ({
      title: 'Help center',
      body: '<h3>Connecting TARVOSync</h3><p>Copy the API key from <a href="/my-profile">your profile</a> ' +
        'into the client and press LOGIN.</p><h3>Sending a scene</h3><p>The plugin of your 3D application ' +
        'hands the scene to TARVOSync, which uploads it; the project starts rendering once it has arrived.</p>' +
        '<h3>Getting the frames</h3><p>Frames are downloaded while the project renders, into the folder set ' +
        'for the project in the Downloads tab.</p>',
    })],
    [/^\/en\/download$/, () => ({
      title: 'Download TARVOSync',
      body: `<p>The latest version is <b>${escapeHtml(site.version)}</b>.</p><ul>` +
        `<li><a href="/downloads/${installerName(site.version, 'win')}">Windows installer</a></li>` +
        `<li><a href="/downloads/${installerName(site.version, 'mac')}">macOS disk image</a></li>` +
        `<li><a href="/downloads/${installerName(site.version, 'linux')}">Linux archive</a></li></ul>`,
    })],
    [/^\/app\/projects$/, () => ({ title: 'Projects', body: projectRows(all()) })],
    [/^\/app\/projects\/(\d{1,15})$/, (req, m) => {
      const p = farm.projects.get(Number(m[1]));
      if (!p) return { status: 404, title: 'Project not found', body: `<p>There is no project ${escapeHtml(m[1])} in this account.</p>` };
      const folders = (p.download_folders || []).map((f) => `<li><code>${escapeHtml(f.name)}</code></li>`).join('');
      const received = p.received
        ? `<p>Scene archive received: ${p.received.bytes} bytes, ${p.received.checked === true ? 'checked byte for byte'
          : p.received.checked === false ? `damaged (${escapeHtml(p.received.reason)})` : 'not checked'}.</p>`
        : '';
      return {
        title: `Project ${p.id}`,
        body: `<p><b>${escapeHtml(p.filename || '(no scene yet)')}</b>: ${escapeHtml(p.status)}, ` +
          `${p.frames_rendered} of ${p.frames_total} frames, ${money(p.safe_amount)}.</p>${received}` +
          (folders ? `<p>Download folders:</p><ul>${folders}</ul>` : ''),
      };
    }],
    [/^\/app\/safe\/refill$/, () => ({
      title: 'Refill your safe',
      body: `<p>Your safe holds ${money(farm.safe)}. Each rendered frame costs ${money(farm.frameCost)}.</p>` +
        '<p>The demo farm takes no payments: restart it with <code>--safe</code> to set the balance.</p>',
    })],
    [/^\/docs\/start$/, () => ({
      title: 'Documentation',
      body: '<p>Start with the <a href="/support/help-center">help center</a>.</p>',
    })],
  ];
}

module.exports = { sendJson, sendPage, sendPng, updateDocument, picture, pages, escapeHtml };
