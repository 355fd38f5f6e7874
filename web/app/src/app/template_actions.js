// The template editor's ways out of the program (field tables, template
// files), which the exchange feature does, given to the editor here.

import { setTemplateActions } from '../editor/template_editor.js';
import { createTemplate, editTemplate } from '../editor/template_edits.js';
import { exportTemplates, importTemplates, saveFieldTable } from '../exchange/template_transfer.js';
import { state } from '../model/model.js';
import { persist } from '../store/store.js';
import { render } from '../views/views.js';

export const templateEdits = {
  create: (input) => createTemplate(input),
  replace: (template, input) => editTemplate(template, input),
  commit: () => {
    persist(state);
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
