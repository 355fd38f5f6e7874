// The page's entry: the one object through which the host reaches the page.
//
// The host never touches anything else of the page. It evaluates one guarded
// call of a method in the main window, its argument written as JSON:
//
//   window.pellumPage && window.pellumPage.menu && window.pellumPage.menu("new-project");
//
// so a call that arrives while the page is still loading, or in a document
// other than the program's page, does nothing: the message is lost, not queued.
// No method answers the host, except that it awaits what `flush` returns.
//
//   menu(id)         A native menu item the host does not handle itself: one of
//                    the menu ids ("new-project", "choose-root", "export-pdf",
//                    "lang-en", "support", ...). Unknown ids do nothing.
//   update(event)    One step of an update check, download or installation:
//                    { state: "checking" | "none" | "available" | "downloading"
//                    | "progress" | "ready" | "installing" | "handed-over"
//                    | "error", ... } (the update dialog, update_ui.js).
//   flush()          The user confirmed quitting: writes the save still
//                    pending. The host waits for the promise up to a second.
//   job(event)       Progress of a long host job the page follows:
//                    { job, state: "progress", done, total }.
//   archive(event)   Progress of an archive copy or verification:
//                    { task: "copy" | "verify", bytes_done, bytes_total,
//                    files_done, file_count, current }.
//   download(event)  How a download the web view started ended: { ok: true,
//                    path } or { ok: false, error }; a save cancelled in the
//                    dialog reports nothing.
//   notice(text)     A warning for the user from the host itself: what the
//                    desktop could not open when a menu item or a link asked
//                    for it ("无法在浏览器中打开 …：<reason>").
//
// Not for the host: `early`, what the page's head (index.html) started before
// this script ran, and `i18n`, the translator the head's classic script
// web/app/i18n.js made; the head leaves both on its own `window.pellumPage` and
// publishing the entry carries them over (platform/host.js hands them on).
// The entry, and in a driven web view the test handle `window.pellumLab`, are
// the only globals the page's modules publish.

import { onArchiveProgress } from '../archive/archive_task.js';
import { onMenuItem } from './desktop.js';
import { onJobEvent } from '../ui/job_notice.js';
import { showDownload } from '../editor/preview.js';
import { flush } from '../store/store.js';
import { flushAudit } from '../store/audit_outbox.js';
import { toast } from '../ui/notice.js';
import { testHandle } from './test_handle.js';
import { installUpdateUi } from '../update/update_ui.js';

export const pageEntry = {
  menu(id) {
    onMenuItem(id);
  },
  update(event) {
    installUpdateUi().onUpdateEvent(event);
  },
  // The audit entries still waiting go to the journal beside the record as well.
  flush() {
    return Promise.all([flush(), flushAudit()]).then(() => undefined);
  },
  job(event) {
    onJobEvent(event);
  },
  archive(event) {
    onArchiveProgress(event);
  },
  download(event) {
    showDownload(event);
  },
  notice(text) {
    if (typeof text === 'string' && text) toast(text, 'warn');
  },
};

// A WebDriver session drives the web view: the host creates the view for
// automation only when started with "--automation", which only the test build
// understands, and the web view then says so to the page.
export function drivenByAutomation(win = globalThis.window) {
  return win?.navigator?.webdriver === true;
}

// Publishes the entry; the handle the automation tests and the benchmark
// scripts use only in a web view that WebDriver drives.
export function installEntry(win = globalThis.window) {
  if (!win) return;
  const head = win.pellumPage;
  if (head?.early) pageEntry.early = head.early;
  if (head?.i18n) pageEntry.i18n = head.i18n;
  win.pellumPage = pageEntry;
  if (drivenByAutomation(win)) win.pellumLab = testHandle();
}
