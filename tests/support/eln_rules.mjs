// The rules an .eln file must keep, written from the text of the .eln format
// (a ZIP holding one folder with ro-crate-metadata.json, every dataset to be
// imported listed directly in the root's hasPart) and of RO-Crate 1.1 (the
// metadata descriptor, the root data entity's own properties, data entities
// reachable from the root). `names`: the ZIP's entry names; `metadata`: the
// parsed ro-crate-metadata.json. Returns the rules broken, as short texts.
const asList = (v) => (v == null ? [] : Array.isArray(v) ? v : [v]);
const idOf = (v) => (v && typeof v === 'object' ? v['@id'] : v);
const isA = (node, type) => asList(node?.['@type']).includes(type);
const isUrl = (id) => /^[a-z][a-z0-9+.-]*:/i.test(id);
const decoded = (id) => id.replace(/^\.\//, '').split('/').map((p) => { try { return decodeURIComponent(p); } catch { return p; } }).join('/');

export function elnRuleBreaks(names, metadata) {
  const broken = [];
  const tops = new Set(names.map((n) => n.split('/')[0]));
  if (tops.size !== 1 || names.some((n) => !n.includes('/'))) broken.push('one folder at the root of the archive');
  const top = [...tops][0];
  if (!names.includes(`${top}/ro-crate-metadata.json`)) broken.push('ro-crate-metadata.json inside the folder');

  if (metadata?.['@context'] !== 'https://w3id.org/ro/crate/1.1/context' && !asList(metadata?.['@context']).includes('https://w3id.org/ro/crate/1.1/context')) broken.push('the RO-Crate 1.1 context');
  const graph = Array.isArray(metadata?.['@graph']) ? metadata['@graph'] : [];
  const byId = new Map(graph.map((n) => [n['@id'], n]));

  const descriptor = byId.get('ro-crate-metadata.json');
  if (!descriptor || !isA(descriptor, 'CreativeWork')) broken.push('the metadata descriptor, a CreativeWork');
  if (idOf(descriptor?.about) !== './') broken.push('the descriptor is about ./');
  if (!asList(descriptor?.conformsTo).map(idOf).some((id) => String(id).startsWith('https://w3id.org/ro/crate/1.'))) broken.push('the descriptor conforms to RO-Crate 1.1');

  const root = byId.get('./');
  if (!root || !isA(root, 'Dataset')) broken.push('the root ./, a Dataset');
  for (const key of ['name', 'description', 'license']) if (!root?.[key]) broken.push(`the root has ${key}`);
  if (!/^\d{4}-\d{2}-\d{2}/.test(String(root?.datePublished ?? ''))) broken.push('the root has datePublished (ISO 8601)');
  for (const id of asList(root?.license).map(idOf)) if (id && isUrl(id) && !byId.has(id)) broken.push('the licence is described by an entity');

  const direct = new Set(asList(root?.hasPart).map(idOf));
  const reachable = new Set();
  const walk = (node) => {
    for (const id of asList(node?.hasPart).map(idOf)) {
      if (reachable.has(id)) continue;
      reachable.add(id);
      walk(byId.get(id));
    }
  };
  walk(root);
  for (const node of graph) {
    const id = node['@id'];
    if (id === './' || !(isA(node, 'Dataset') || isA(node, 'File'))) continue;
    if (!reachable.has(id)) broken.push(`${id} is reached from the root through hasPart`);
    if (isA(node, 'Dataset')) {
      const holds = asList(node.hasPart).length || typeof node.text === 'string';
      if (holds && !direct.has(id)) broken.push(`${id} is listed in the root's hasPart`);
      if (!node.author) broken.push(`${id} has an author`);
    }
    if (isA(node, 'File') && !isUrl(id) && !names.includes(`${top}/${decoded(id)}`)) broken.push(`${id} is in the archive`);
  }
  return broken;
}
