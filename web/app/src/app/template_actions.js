// The template editor's ways out of the program (field tables, template
// files), which the exchange feature does, given to the editor here.

import { setTemplateActions } from '../editor/template_editor.js';
import { createTemplate, editTemplate } from '../editor/template_edits.js';
import { exportTemplates, importTemplates, saveFieldTable } from '../exchange/template_transfer.js';
import { state } from '../model/model.js';
import { persist } from '../store/store.js';
import { render } from '../views/views.js';

// A replaced template is marked for the save; new ones are stored as new parts.
const replaced = new Set();

export const templateEdits = {
  create: (input) => createTemplate(input),
  replace: (template, input) => {
    const result = editTemplate(template, input);
    if (result.changed) replaced.add(template);
    return result;
  },
  commit: () => {
    persist(state, ...replaced);
    replaced.clear();
    render();
  },
};

export function installTemplateActions() {
  setTemplateActions({
    fieldTable: (template, kind) => saveFieldTable(template, kind),
    exportTemplates: (templates) => exportTemplates(templates),
    importTemplates: () => importTemplates(templateEdits),
  });
}
