'use strict';
// The farm's account and render projects: what the web API answers and what the tus endpoint
// and the download server ask about. A project goes
//   created --validate-upload--> (upload awaited) --upload finished, archive checked-->
//   inprogress --a frame every few seconds, each paid from the safe--> finished
// ("paused" while the safe cannot pay the next frame, "failed" when the archive did not arrive
// whole). Only projects with files to download are listed. The state survives a restart of the
// farm in <root>/farm-state.json.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { folderDir, listingFile, writeAtomic } = require('./layout');
const { Renderer } = require('./render');
const { checkSceneArchive } = require('./scene-archive');

const RENDERERS = { 1: 'Vuelo 3', 2: 'Vuelo 3 GPU', 3: 'Arbor 2', 4: 'Arbor 2 GPU' };
const PRIORITIES = { 1: 'low', 2: 'medium', 3: 'high' };
const FIRST_PROJECT_ID = 5001;
const LISTED = new Set(['inprogress', 'paused', 'finished']);

const round2 = (n) => Math.round(n * 100) / 100;
const newAuthorization = () => `Bearer ${crypto.randomBytes(18).toString('base64url')}`;

// A refusal of the web API: an HTTP status and its JSON body.
class ApiError extends Error {
  constructor(status, body) {
    super(body.message || `status ${status}`);
    this.status = status;
    this.body = body;
  }
}

const invalid = (errors) => new ApiError(422, { message: 'The given data was invalid.', errors });

// The download folder name for a scene: its stem in safe characters, then the project id.
function folderBase(filename, id) {
  const stem = String(filename || 'project').replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 40);
  return `${stem || 'project'}_${id}`;
}

class WebFarm {
  // options: root, key, email, accountId, safe (null: the stored or 250), minSafe, frameCost,
  // frames, frameSeconds, frameSize, fresh, demo ({id, filename, folders, authorization,
  // rendering, safeAmount} or null), log, now (the clock, for the tests).
  constructor(options) {
    this.root = options.root;
    this.key = options.key;
    this.email = options.email;
    this.accountId = options.accountId;
    this.minSafe = options.minSafe;
    this.frameCost = options.frameCost;
    this.frames = options.frames;
    this.frameSeconds = options.frameSeconds;
    this.frameSize = options.frameSize;
    this.failedFrames = options.failedFrames || new Set();
    this.log = options.log || (() => {});
    this.now = options.now || Date.now;
    this.stateFile = path.join(this.root, 'farm-state.json');
    this.renderers = new Map();
    this.timers = new Map();
    this.url = '';
    this.load(options);
  }

  load({ fresh, safe, demo }) {
    let state = null;
    if (fs.existsSync(this.stateFile)) {
      try {
        state = JSON.parse(fs.readFileSync(this.stateFile, 'utf8'));
      } catch (err) {
        this.log(`${this.stateFile} is unreadable (${err.message}): starting afresh`);
      }
    }
    if (state && fresh) {
      // The folders of the projects made through the API go with their state.
      for (const p of state.projects || []) {
        if (demo && p.id === demo.id) continue;
        for (const f of p.download_folders || []) this.removeFolder(f.name);
      }
      state = null;
    }
    this.safe = state ? state.safe : 250;
    this.nextId = state ? state.nextId : FIRST_PROJECT_ID;
    this.projects = new Map((state ? state.projects : []).map((p) => [p.id, p]));
    if (safe !== null && safe !== undefined) this.safe = safe;
    if (demo) this.addDemoProject(demo);
    this.save();
  }

  removeFolder(name) {
    if (!name || /[/\\\0]/.test(name) || name === '.' || name === '..') return;
    fs.rmSync(folderDir(this.root, name), { recursive: true, force: true });
    fs.rmSync(listingFile(this.root, name), { force: true });
  }

  // The generated demo project: finished a while ago, or rendering for as long as the farm runs.
  addDemoProject(demo) {
    const existing = this.projects.get(demo.id);
    const project = existing || {
      id: demo.id,
      name: 'Forest chase',
      created_at: Math.floor(this.now() / 1000) - 7200,
      finished_at: this.now() - 20 * 60 * 1000,
      safe_amount: demo.safeAmount,
      frames_rendered: 0,
      frames_total: 0,
    };
    Object.assign(project, {
      filename: demo.filename,
      download_folders: demo.folders.map((name) => ({ name })),
      authorization: demo.authorization || project.authorization || newAuthorization(),
      demo: true,
    });
    if (demo.rendering) {
      project.status = 'inprogress';
      project.finished_at = null;
    } else if (!existing || project.status === 'inprogress' && project.frames_rendered >= project.frames_total) {
      project.status = 'finished';
      project.finished_at = project.finished_at || this.now();
    }
    this.projects.set(project.id, project);
  }

  save() {
    writeAtomic(this.stateFile, JSON.stringify({
      safe: round2(this.safe),
      nextId: this.nextId,
      projects: [...this.projects.values()],
    }, null, 1));
  }

  // Rendering resumes where a previous run of the farm left it.
  start(url) {
    this.url = url;
    for (const p of this.projects.values()) {
      const rendering = p.status === 'inprogress' || p.status === 'paused';
      if (rendering && p.frames_rendered < p.frames_total) this.scheduleFrames(p);
    }
  }

  stop() {
    for (const timer of this.timers.values()) clearInterval(timer);
    this.timers.clear();
  }

  keyMatches(token) {
    if (typeof token !== 'string') return false;
    const a = crypto.createHash('sha256').update(token).digest();
    const b = crypto.createHash('sha256').update(this.key).digest();
    return crypto.timingSafeEqual(a, b);
  }

  // The download credential a folder's project requires; undefined for a folder of no project.
  authorizationFor(folder) {
    for (const p of this.projects.values()) {
      if ((p.download_folders || []).some((f) => f.name === folder)) return p.authorization;
    }
    return undefined;
  }

  // Every project gets a new download authorization (as a farm that expires them): the old one
  // is refused from now on, the next listing carries the new one.
  renewAuthorizations() {
    for (const p of this.projects.values()) p.authorization = newAuthorization();
    this.save();
    this.log('every project has a new download authorization');
  }

  projectRecord(p) {
    return {
      id: p.id,
      filename: p.filename,
      status: p.status,
      rendered_for_sec: p.finished_at ? Math.max(0, Math.floor((this.now() - p.finished_at) / 1000)) : null,
      safe_amount: round2(p.safe_amount),
      authorization: p.authorization,
      download_folders: p.download_folders.map((f) => ({ name: f.name })),
      created_at: p.created_at,
      frames: { rendered: p.frames_rendered, total: p.frames_total },
    };
  }

  listed(p) {
    return LISTED.has(p.status) && p.download_folders && p.download_folders.length > 0 &&
      (p.demo || p.frames_rendered > 0);
  }

  downloadable() {
    return {
      account: { email: this.email, id: this.accountId, safe: round2(this.safe) },
      urls: {
        refill: `${this.url}/app/safe/refill`,
        project: `${this.url}/app/projects/:id`,
        download: `${this.url}/dl/:folder`,
      },
      projects: [...this.projects.values()].filter((p) => this.listed(p))
        .sort((a, b) => b.id - a.id).map((p) => this.projectRecord(p)),
    };
  }

  // POST api/projects with the fields the plugin sent (and the e-mail the client added).
  createProject(fields) {
    if (!fields || typeof fields !== 'object' || Array.isArray(fields)) {
      throw new ApiError(400, { message: 'The request body must be a JSON object.' });
    }
    const errors = {};
    const add = (field, message) => (errors[field] = errors[field] || []).push(message);
    const choice = (field, table, label) => {
      if (fields[field] === undefined || fields[field] === null || fields[field] === '') add(field, `The ${label} field is required.`);
      else if (!Object.hasOwn(table, String(fields[field])) || !/^\d+$/.test(String(fields[field]))) add(field, `The selected ${label} is invalid.`);
    };
    choice('renderer_id', RENDERERS, 'renderer id');
    choice('priority_id', PRIORITIES, 'priority id');
    if (fields.disclaimer !== true) add('disclaimer', 'The disclaimer must be accepted.');
    if (typeof fields.email !== 'string' || fields.email === '') add('email', 'The email field is required.');
    else if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(fields.email) || fields.email.length > 254) add('email', 'The email must be a valid email address.');
    if (fields.name !== undefined && (typeof fields.name !== 'string' || fields.name.length > 120)) {
      add('name', 'The name must be a string of at most 120 characters.');
    }
    if (Object.keys(errors).length > 0) throw invalid(errors);
    if (this.safe < this.minSafe) {
      throw new ApiError(402, { message: `Your safe holds ${round2(this.safe)} tc; a project needs at least ${this.minSafe} tc.` });
    }
    const id = this.nextId++;
    const project = {
      id,
      name: fields.name || '',
      filename: '',
      status: 'created',
      renderer: RENDERERS[fields.renderer_id],
      priority: PRIORITIES[fields.priority_id],
      email: fields.email,
      created_at: Math.floor(this.now() / 1000),
      finished_at: null,
      safe_amount: 0,
      frames_rendered: 0,
      frames_total: 0,
      authorization: newAuthorization(),
      download_folders: [],
      upload: null,
    };
    this.projects.set(id, project);
    this.save();
    this.log(`project ${id} created (${project.renderer}, ${project.priority} priority)`);
    return { metadata: { project_id: id }, project: { id, status: project.status } };
  }

  // GET api/projects/:id/validate-upload?filename=
  validateUpload(idText, filename, tusEndpoint, chunkSize) {
    const project = /^\d{1,15}$/.test(idText) ? this.projects.get(Number(idText)) : undefined;
    if (!project) throw new ApiError(404, { message: `No project ${idText} in this account.` });
    if (typeof filename !== 'string' || filename === '') throw invalid({ filename: ['The filename field is required.'] });
    if (filename.length > 255 || /[/\\\0-\x1f]/.test(filename)) {
      throw invalid({ filename: ['The filename must be a plain file name of at most 255 characters.'] });
    }
    if (!/\.[A-Za-z0-9]{1,8}$/.test(filename)) {
      throw invalid({ filename: ['The filename must end in the scene\'s extension.'] });
    }
    if (project.status === 'inprogress' || project.status === 'paused') {
      throw invalid({ project_id: [`Project ${project.id} is rendering; upload to it once it has finished.`] });
    }
    project.upload = { filename, validated_at: Math.floor(this.now() / 1000) };
    if (!project.filename) project.filename = filename;
    this.save();
    return {
      tuspload: { endpoint: tusEndpoint, chunkSize },
      metadata: { project_id: String(project.id), filename },
    };
  }

  // The tus endpoint's check before it creates an upload: only validated uploads are taken.
  checkUploadCreate(metadata) {
    const idText = metadata && typeof metadata.project_id === 'string' ? metadata.project_id : '';
    const project = /^\d{1,15}$/.test(idText) ? this.projects.get(Number(idText)) : undefined;
    if (!project || !project.upload || project.upload.filename !== (metadata.filename || '')) {
      throw { status_code: 403, body: `No upload of this file was validated for project ${idText || '(none)'}.\n` };
    }
  }

  // The tus endpoint's report of a complete upload: check the archive, then render.
  async uploadFinished(metadata, file) {
    const project = this.projects.get(Number(metadata.project_id));
    if (!project) return;
    const check = await checkSceneArchive(file).catch((err) => ({ ok: false, reason: err.message }));
    const bytes = fs.statSync(file).size;
    project.received = { file: path.basename(file), bytes, filename: metadata.filename, checked: check.ok, sha256: check.sha256 || null };
    project.upload = null;
    if (check.ok === false) {
      project.status = 'failed';
      project.received.reason = check.reason;
      this.log(`project ${project.id}: the scene archive did not arrive whole: ${check.reason}`);
      this.save();
      return;
    }
    this.log(`project ${project.id}: ${metadata.filename} received, ${bytes} bytes, ` +
      (check.ok ? `checked byte for byte (sha256 ${check.sha256})` : 'not a demo archive, taken unchecked'));
    if (project.download_folders.length === 0) {
      const base = folderBase(project.filename, project.id);
      project.download_folders = [{ name: base }, { name: `${base}_preview` }];
    }
    project.frames_total += this.frames;
    project.status = 'inprogress';
    project.finished_at = null;
    this.save();
    this.scheduleFrames(project);
  }

  renderer(project) {
    let r = this.renderers.get(project.id);
    if (!r) {
      const [main, preview] = project.download_folders.map((f) => f.name);
      for (const name of [main, preview].filter(Boolean)) fs.mkdirSync(folderDir(this.root, name), { recursive: true });
      r = new Renderer({ root: this.root, folder: main, previewFolder: preview || null, frameSize: this.frameSize,
        failedFrames: this.failedFrames, log: this.log });
      this.renderers.set(project.id, r);
    }
    return r;
  }

  scheduleFrames(project) {
    if (this.timers.has(project.id)) return;
    this.timers.set(project.id, setInterval(() => this.tick(project), this.frameSeconds * 1000));
  }

  // One frame of a rendering project, paid from the safe.
  tick(project) {
    if (project.frames_rendered >= project.frames_total) return this.finish(project);
    if (this.safe < this.frameCost) {
      if (project.status !== 'paused') {
        project.status = 'paused';
        this.log(`project ${project.id}: paused, the safe cannot pay the next frame`);
        this.save();
      }
      return undefined;
    }
    project.status = 'inprogress';
    try {
      this.renderer(project).renderFrame();
    } catch (err) {
      this.log(`project ${project.id}: a frame could not be written: ${err.message}`);
      return undefined;
    }
    project.frames_rendered++;
    project.safe_amount += this.frameCost;
    this.safe -= this.frameCost;
    if (project.frames_rendered >= project.frames_total) return this.finish(project);
    this.save();
    return undefined;
  }

  finish(project) {
    clearInterval(this.timers.get(project.id));
    this.timers.delete(project.id);
    project.status = 'finished';
    project.finished_at = this.now();
    this.save();
    this.log(`project ${project.id}: finished, ${project.frames_rendered} frames, ${round2(project.safe_amount)} tc`);
  }
}

module.exports = { WebFarm, ApiError, RENDERERS, PRIORITIES, FIRST_PROJECT_ID, folderBase };
