// Lint of the page's modules (web/app/src): the layers of HACKING.md, enforced.
//
// Each folder of web/app/src is one layer or one feature. A module imports only
// from its own folder and from the layers below it; features on the same floor
// never import one another, and nothing imports from app/, the top. Inside a
// folder, imports run in one direction too: import/no-cycle refuses any cycle.
// Only two modules touch the page's entry, and none sets a global (below).
import boundaries from 'eslint-plugin-boundaries';
import importPlugin from 'eslint-plugin-import';

// Bottom to top. A folder may import the folders of every earlier floor.
const FLOORS = [
  ['platform'],
  ['model'],
  ['ui'],
  ['records'],
  ['store'],
  ['views'],
  ['editor', 'archive', 'exchange', 'update', 'chat', 'workspace'],
  ['app'],
];

const elements = FLOORS.flat().map((type) => ({ type, pattern: `web/app/src/${type}` }));
const policies = FLOORS.flatMap((floor, level) => {
  const below = FLOORS.slice(0, level).flat();
  return floor.map((type) => ({
    from: { element: { type } },
    allow: { to: { element: { types: [type, ...below] } } },
  }));
});

const ENTRY_ONLY = {
  selector: 'MemberExpression[property.name=/^pellum(Host|Page|Lab)$/]',
  message: 'Reach the host through platform/host.js; only app/page_entry.js publishes the page\'s entry',
};
// The page's globals are the entry (window.pellumPage) and, in a driven web
// view, the test handle (window.pellumLab), both set on the window page_entry.js
// is given; anything else a module shares goes on the entry or is exported.
const NO_GLOBALS = {
  selector: 'AssignmentExpression > MemberExpression.left[object.name=/^(window|globalThis|self)$/]',
  message: 'No page globals but the entry: export it, or put it on the entry in app/page_entry.js',
};

export default [
  {
    files: ['web/app/src/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { boundaries, import: importPlugin },
    settings: {
      'boundaries/elements': elements,
      'import/resolver': { node: { extensions: ['.js'] } },
    },
    rules: {
      'boundaries/dependencies': [2, {
        default: 'disallow',
        policies,
        message: 'A {{ from.element.types.[0] }}/ module may import only its own folder and the layers below it (HACKING.md), not {{ to.element.types.[0] }}/',
      }],
      // Every module lives in one of the folders above, and imports only modules of them.
      'boundaries/no-unknown-files': 2,
      'boundaries/no-unknown-dependencies': 2,
      'import/no-unresolved': 2,
      'import/no-cycle': [2, { ignoreExternal: true }],
      // One way in and out: the host's bridge object and what the page's head
      // hands over (the translator among it) are reached only through
      // platform/host.js, and the entry the host calls is published only by
      // app/page_entry.js. No module sets a global of its own.
      'no-restricted-syntax': [2, ENTRY_ONLY, NO_GLOBALS],
    },
  },
  {
    files: ['web/app/src/platform/host.js', 'web/app/src/app/page_entry.js'],
    rules: { 'no-restricted-syntax': [2, NO_GLOBALS] },
  },
];
