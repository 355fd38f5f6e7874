// Long host work in a notice that stays until the work ends: a bar fed by the
// host's progress events (the page entry's `job`) and a cancel button. The notice
// appears with the first event, so nothing shows while a file dialog is open.

import { esc } from './display.js';
import { T } from '../platform/host.js';
import { uid } from '../model/model.js';

const jobs = new Map();

const percent = (done, total) => (total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0);

function draw(job) {
  const wrap = globalThis.document?.getElementById('toastWrap');
  if (!wrap) return;
  if (!job.el) {
    const el = document.createElement('div');
    el.className = 'toast job-notice';
    el.setAttribute('role', 'status');
    el.setAttribute('data-job', job.id);
    el.innerHTML = `<span class="toast-dot"></span><span class="job-body"><span class="toast-msg">${esc(job.title)}</span>`
      + '<span class="job-bar"><i></i></span><span class="job-pct" data-noi18n></span></span>'
      + '<button type="button" class="job-cancel" data-job-cancel>取消</button>';
    el.querySelector('[data-job-cancel]').addEventListener('click', () => cancelJob(job.id));
    wrap.appendChild(el);
    job.el = el;
  }
  const pct = percent(job.done, job.total);
  job.el.querySelector('.job-bar i').style.width = `${pct}%`;
  job.el.querySelector('.job-pct').textContent = `${pct}%`;
}

// Starts following a job; returns its id for the host call and a function
// that ends it (removes the notice).
export function startJob(title) {
  const job = { id: uid('j'), title, done: 0, total: 0, el: null };
  jobs.set(job.id, job);
  return {
    id: job.id,
    end() {
      jobs.delete(job.id);
      job.el?.remove();
    },
  };
}

export function cancelJob(id) {
  const job = jobs.get(id);
  if (job?.el) {
    const button = job.el.querySelector('[data-job-cancel]');
    if (button) button.disabled = true;
  }
  return T.invoke('cancel_job', { job: id }).catch(() => false);
}

// The host's progress events: {job, state: "progress", done, total}.
export function onJobEvent(event) {
  const job = jobs.get(event?.job);
  if (!job || event.state !== 'progress') return;
  job.done = Number(event.done) || 0;
  job.total = Number(event.total) || 0;
  draw(job);
}
