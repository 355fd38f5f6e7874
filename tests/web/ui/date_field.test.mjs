// The forms' date field: the interface's order in both languages, and what a
// typed date reads as.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dateOrder, datePattern, formatDate, parseDate } from '../../../web/app/src/ui/date_field.js';

const ZH = dateOrder(false);
const EN = dateOrder(true, 'en-US');

test('Chinese dates read year-month-day with dashes; English in the English locale order', () => {
  assert.equal(datePattern(ZH), 'YYYY-MM-DD');
  assert.equal(datePattern(EN), 'MM/DD/YYYY');
  assert.equal(formatDate('2026-11-13', ZH), '2026-11-13');
  assert.equal(formatDate('2026-11-13', EN), '11/13/2026');
  assert.equal(datePattern(dateOrder(true, 'en-GB')), 'DD/MM/YYYY');
  const engine = new Intl.DateTimeFormat('en-US', { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' }).format(Date.UTC(2026, 10, 13));
  assert.equal(formatDate('2026-11-13', EN), engine);
  // Text that is not an ISO date (an old record, an empty field) stays as it is.
  assert.equal(formatDate('', EN), '');
  assert.equal(formatDate('yesterday', EN), 'yesterday');
});

test('typed dates: the interface order, ISO order always, and what is not a date', () => {
  const cases = [
    [ZH, '2026-11-13', '2026-11-13'],
    [ZH, ' 2026/1/5 ', '2026-01-05'],
    [ZH, '2026.02.28', '2026-02-28'],
    [EN, '11/13/2026', '2026-11-13'],
    [EN, '1/5/2026', '2026-01-05'],
    [EN, '2026-11-13', '2026-11-13'],
    [EN, '02/29/2028', '2028-02-29'],
    [ZH, '', ''],
    [EN, '   ', ''],
    [ZH, '13/11/2026', null],
    [EN, '13/11/2026', null],
    [EN, '02/29/2026', null],
    [ZH, '2026-04-31', null],
    [ZH, '2026-00-10', null],
    [ZH, '26-11-13', null],
    [ZH, '2026-11', null],
    [ZH, '2026-11-13-1', null],
    [EN, 'Nov 13 2026', null],
    [ZH, '2026-011-13', null],
  ];
  for (const [shape, typed, want] of cases) assert.equal(parseDate(typed, shape), want, `${datePattern(shape)} ${JSON.stringify(typed)}`);
});

test('what is shown reads back as the same date', () => {
  for (const shape of [ZH, EN]) {
    for (const iso of ['2026-01-01', '2026-12-31', '2000-02-29']) assert.equal(parseDate(formatDate(iso, shape), shape), iso);
  }
});
