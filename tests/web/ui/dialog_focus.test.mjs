import assert from 'node:assert/strict';
import { test } from 'node:test';

import { nextFocus } from '../../../web/app/src/ui/dialogs.js';

test('Tab and Shift+Tab go round the dialog and never leave it', () => {
  const [x, field, cancel, ok] = ['x', 'field', 'cancel', 'ok'];
  const list = [x, field, cancel, ok];
  const outside = 'button behind the mask';
  const cases = [
    // [current, backwards, expected]: null lets the browser move on by itself.
    [ok, false, x],
    [x, true, ok],
    [field, false, null],
    [cancel, true, null],
    [outside, false, x],
    [outside, true, ok],
    [null, false, x],
  ];
  for (const [current, backwards, expected] of cases) {
    assert.equal(nextFocus(list, current, backwards), expected, `${current} ${backwards ? 'Shift+Tab' : 'Tab'}`);
  }
  assert.equal(nextFocus([], x, false), null);
  assert.equal(nextFocus([ok], ok, false), ok, 'a lone control keeps the focus');
});
