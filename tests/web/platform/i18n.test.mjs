import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { build, loadTranslator, makeStorage, setTranslator } from '../support/i18n_env.mjs';
import { L, isEN, colon, countOf, locale } from '../../../web/app/src/platform/lang.js';

const english = () => loadTranslator({ stored: { 'pellum-lab:lang': 'en' } }).i18n;
const chinese = () => loadTranslator({ stored: { 'pellum-lab:lang': 'zh' } }).i18n;

describe('t in English', () => {
  const i18n = english();

  // [input, expected, why]
  const cases = [
    // order inside the "已归档" family: the longest form must win
    ['已归档 3 个文件 · 转染条件（2 个重复已标记）', 'Archived 3 files · 转染条件 (2 duplicates flagged)', 'rule 38 before 39'],
    ['已归档 3 个文件 · 转染条件', 'Archived 3 files · 转染条件', 'rule 39 before 40'],
    ['已归档 12 个文件', 'Archived 12 files', 'rule 40'],
    ['已归档 3 个文件（1 个重复已标记）', 'Archived 3 files (1 duplicate flagged)', 'rule 41'],
    ['发现新版本 v0.2.0，点击查看', 'New version v0.2.0 available. Click to view.', 'rule 47 before 48'],
    ['发现新版本 v0.2.0', 'New version v0.2.0 available', 'rule 48'],
    ['新版本 v0.2.0', 'New version v0.2.0', 'rule 49'],
    ['当前版本 v0.1.19 · 建议更新到最新版本', 'Current version v0.1.19 · updating is recommended', 'rule 46'],
    ['当前已是最新版本 v0.1.19', 'You are on the latest version v0.1.19', 'rule 50'],
    // prefixed forms come before the bare ones
    ['· 更新于 2026/11/6 14:05:09', '· Updated 2026/11/6 14:05:09', 'rule 2 before 20'],
    ['更新于 2026/11/6', 'Updated 2026/11/6', 'rule 20'],
    ['· 创建 2026/11/6', '· Created 2026/11/6', 'rule 3'],
    ['创建 2026/11/6', 'Created 2026/11/6', 'rule 19'],
    ['· 负责人 王老师', '· Owner 王老师', 'rule 4'],
    ['负责人 —', 'Owner —', 'rule 18'],
    ['· 实验 4 次', '· 4 experiments', 'rule 5'],
    ['实验 4 次', '4 experiments', 'rule 9'],
    ['原名 图 1.png · 归入 TR/WB/20261113', 'Original: 图 1.png · in TR/WB/20261113', 'rule 7 before 21 and 24'],
    ['原名 图 1.png', 'Original: 图 1.png', 'rule 21'],
    ['· 归入 TR/WB', '· in TR/WB', 'rule 6'],
    ['归入 TR/WB', 'in TR/WB', 'rule 24'],
    ['3 实验 · 7 文件', '3 experiments · 7 files', 'rule 1'],
    ['3 个文件', '3 files', 'rule 10'],
    ['3 个文件 · 1.2 MB', '3 files · 1.2 MB', 'rule 57 (rule 10 is anchored)'],
    ['第 2 / 3 页', 'Page 2 of 3', 'rule 58'],
    ['1 页', '1 page', 'rule 59, one page'],
    ['12 页', '12 pages', 'rule 60'],
    ['16 位', '16-bit', 'rule 61'],
    ['3 个数据文件', '3 data files', 'rule 11'],
    ['5 次实验', '5 experiments', 'rule 12'],
    ['300 条', '300 entries', 'rule 13'],
    ['2 个重复已标记', '2 duplicates flagged', 'rule 14'],
    ['历史版本 3', 'Versions 3', 'rule 15'],
    ['历史版本 · 蛋白提取', 'Versions · 蛋白提取', 'rule 16'],
    ['历史版本（3）', 'Versions (3)', 'rule 17'],
    ['课题目标：验证 A 的作用', 'Project goal: 验证 A 的作用', 'rule 22'],
    ['备注：换了新批次', 'Notes: 换了新批次', 'rule 23'],
    ['已删除课题 · 转染', 'Project deleted · 转染', 'rule 25'],
    ['课题已创建 · TR-2026-013', 'Project created · TR-2026-013', 'rule 26'],
    ['实验已创建 · WB', 'Experiment created · WB', 'rule 27'],
    ['记录已保存 · 历史版本 4', 'Record saved · 4 versions', 'rule 28'],
    ['已恢复到 2026/11/6 14:05:09 的记录', 'Restored the record from 2026/11/6 14:05:09', 'rule 29'],
    ['已保存到 /home/李/实验记录/TR.pdf', 'Saved to /home/李/实验记录/TR.pdf', 'rule 30 keeps Chinese folder names'],
    // The host's step is translated; the system's own reason is kept, whatever its language.
    ['导出失败：写入文件失败：权限不够', 'Export failed: Could not write the file: 权限不够', 'rule 31 keeps the system reason'],
    ['归档失败：创建目录失败：x', 'Archive failed: Could not create the folder: x', 'rule 32'],
    ['更新失败：网络请求失败：timeout', 'Update failed: Network request failed: timeout', 'rule 33'],
    ['安装失败：无法启动安装程序', 'Install failed: Could not start the installer', 'rule 34'],
    ['归档失败：复制 图 1.png 失败：No such file or directory (os error 2)',
      'Archive failed: Could not copy 图 1.png: No such file or directory (os error 2)', 'host copy step keeps the file name'],
    ['归档失败：创建目录失败：projectCode 的值 "a/b" 不是单个目录名',
      'Archive failed: Could not create the folder: the value "a/b" of projectCode is not a single folder name', 'host folder name'],
    ['更新失败：返回内容解析失败：版本信息超过 1 MiB',
      'Update failed: Could not read the server’s reply: the version document exceeds 1 MiB', 'host size limit'],
    ['更新失败：服务器返回 HTTP 404', 'Update failed: The server answered HTTP 404', 'host status'],
    ['下载失败：服务器返回 HTTP 503', 'Download failed: The server answered HTTP 503', 'download status'],
    ['下载失败：安装包校验失败', 'Download failed: the installer failed its checksum', 'download checksum'],
    ['更新失败：网络请求失败：拒绝访问非 HTTPS 地址 http://x/一', 'Update failed: Network request failed: Refused an address without HTTPS: http://x/一', 'host refusal keeps the address'],
    ['更新失败：无法自动启动安装程序，请前往官网手动下载最新版本。',
      'Update failed: Could not start the installer automatically. Please download the latest version from the website.', 'hand-off event'],
    ['导出失败：写入 PDF 失败：Failed to load PDF font', 'Export failed: Could not write the PDF: Failed to load PDF font', 'pdf step'],
    // A batch's journal and what a start makes of an interrupted one.
    ['归档失败：写入归档日志失败：No space left on device (os error 28)',
      'Archive failed: Could not write the archive journal: No space left on device (os error 28)', 'journal step'],
    ['已恢复上次中断的归档：3 个文件 → WB · 第 2 次', 'Recovered the interrupted archiving: 3 files → WB · 第 2 次', 'recovered batch'],
    ['上次中断的归档中有 1 个文件已被改动，未记录：/lab/P/WB/20261113',
      '1 file of the interrupted archiving has changed since and was not recorded: /lab/P/WB/20261113', 'changed since'],
    ['上次中断的归档所属的实验已不存在，2 个文件未记录：/lab/P/WB/20261113',
      'The experiment of the interrupted archiving no longer exists; 2 files were not recorded: /lab/P/WB/20261113', 'experiment gone'],
    ['归档日志无法读取，已另存为 batch-b_1.jsonl.unreadable：归档日志第 2 行的 sha256 无效',
      'An archive journal could not be read and was kept as batch-b_1.jsonl.unreadable: line 2 of the archive journal has an invalid sha256',
      'unreadable journal, its reason translated'],
    ['归档日志无法读取，已另存为 batch-b_1.jsonl.unreadable：归档日志第 1 行不是 JSON：syntax error',
      'An archive journal could not be read and was kept as batch-b_1.jsonl.unreadable: line 1 of the archive journal is not JSON: syntax error',
      'unreadable journal, the parser\'s reason kept'],
    ['归档日志无法读取，已另存为 batch-b_1.jsonl.unreadable：归档日志超过 256 MiB',
      'An archive journal could not be read and was kept as batch-b_1.jsonl.unreadable: the archive journal exceeds 256 MiB', 'oversized journal'],
    ['上次中断的归档未能读取：归档日志正由另一个程序使用',
      'The interrupted archiving could not be read: the archive journal is in use by another program', 'journals unreadable'],
    ['记录未能从数据目录读取：读取记录失败：不是有效的工作区记录：数组和对象嵌套超过 65 层',
      'The records could not be read from the data folder: Could not read the records: not a valid workspace record: arrays and objects nested deeper than 65 levels',
      'record nested too deep'],
    ['记录未能写入数据目录：写入记录失败：不是有效的工作区文档：不是 JSON：[json.exception.parse_error.101] x',
      'The records could not be written to the data folder: Could not write the records: not a valid workspace document: not JSON: [json.exception.parse_error.101] x',
      'record not JSON keeps the parser\'s reason'],
    ['导入失败：无法导入：ro-crate-metadata.json 不是有效的 RO-Crate 元数据：数组和对象嵌套超过 64 层',
      'Import failed: Cannot import: ro-crate-metadata.json is not valid RO-Crate metadata: arrays and objects nested deeper than 64 levels',
      'metadata nested too deep'],
    ['下载失败：x', 'Download failed: x', 'rule 35'],
    // the records in the data folder
    ['记录未能写入数据目录：写入记录失败：创建目录失败：Permission denied (os error 13)',
      'The records could not be written to the data folder: Could not write the records: Could not create the folder: Permission denied (os error 13)', 'record write keeps the system reason'],
    ['记录未能从数据目录读取：读取记录失败：记录的计数无效',
      'The records could not be read from the data folder: Could not read the records: the record’s counter is invalid', 'record read'],
    ['数据目录中的记录无法读取，已另存为 workspace-20261113-140509-123Z-kept.json，并以本机的记录替换：读取记录失败：记录不完整',
      'The records in the data folder could not be read; they were kept as workspace-20261113-140509-123Z-kept.json and replaced by the records of this computer: Could not read the records: the record is incomplete', 'replaced and kept'],
    ['数据目录中的记录无法读取，已以本机的记录替换：读取记录失败：不是普通文件',
      'The records in the data folder could not be read and were replaced by the records of this computer: Could not read the records: Not a regular file', 'replaced'],
    ['数据目录中的记录有 3 项无法读取，已略过；原文件保留在历史版本中',
      '3 entries of the records in the data folder could not be read and were left out; the original file is kept in the history', 'set aside from the folder'],
    ['本机的记录有 2 项无法读取，已略过；原记录已保留在数据目录的历史版本中',
      '2 entries of the records on this computer could not be read and were left out; the records as they were are kept in the history of the data folder', 'set aside from the store, kept'],
    ['本机的记录有 2 项无法读取，已略过', '2 entries of the records on this computer could not be read and were left out', 'set aside from the store'],
    ['该历史版本有 1 项无法读取，已略过', '1 entries of this earlier copy could not be read and were left out', 'set aside from history'],
    ['数据目录 /media/u/实验盘 已不存在：记录没有写入，其中已归档的 12 个文件也找不到了。请连接它所在的磁盘，或重新选择数据目录。',
      'The data folder /media/u/实验盘 no longer exists: the records were not written, and the 12 files archived in it cannot be found either. Connect the disk it is on, or choose the data folder again.', 'vanished root with files'],
    ['数据目录 /media/u/lab 已不存在：记录没有写入。请连接它所在的磁盘，或重新选择数据目录。',
      'The data folder /media/u/lab no longer exists: the records were not written. Connect the disk it is on, or choose the data folder again.', 'vanished root'],
    ['另一个程序正在写入数据目录中的记录，等待超时；本机（w-me）的记录已另存为 conflict-w-me-20261113-140509-123Z.json',
      'Another program was writing the records in the data folder and did not finish in time; the records of this computer (w-me) were saved as conflict-w-me-20261113-140509-123Z.json', 'record lock not taken in time'],
    ['已载入 bench-2 (w-peer) 保存的较新记录', 'Loaded the newer records saved by bench-2 (w-peer)', 'another installation\'s save taken'],
    ['从历史恢复失败：读取历史版本失败：名称无效', 'Restore from history failed: Could not read the earlier copy: invalid name', 'history read'],
    ['发送失败：x', 'Failed to send: x', 'rule 36'],
    ['数据目录已切换到 /data/lab', 'Data folder changed to /data/lab', 'rule 37'],
    ['/home/u/Pellum（点击更改数据目录）', '/home/u/Pellum (click to change the data folder)', 'rule 8'],
    ['松开即归档到 WB · 2026-11-13', 'Release to archive into WB · 2026-11-13', 'rule 42'],
    ['图片 · 文档 · 表格 · 原始数据，自动命名并归入 TR-2026-013/WB/20261113',
      'Images · documents · sheets · raw data, auto-named into TR-2026-013/WB/20261113', 'rule 43'],
    ['导出「蛋白组学」', 'Export “蛋白组学”', 'rule 45'],
    ['已有 30 个历史版本', '30 versions saved', 'rule 51'],
    ['「gel.tif」超过 8MB，未发送', '“gel.tif” exceeds 8 MB and was not sent', 'rule 52'],
    ['「gel.tif」发送失败：网络错误', '“gel.tif” failed to send: 网络错误', 'rule 53'],
    ['「转染」及其 3 个实验、12 个文件记录会移入回收站，可以从回收站恢复。确定删除吗？',
      '“转染” and its 3 experiments and 12 file records will be moved to the trash, where they can be restored. Delete?', 'rule 54'],
    ['「WB」及其 4 个文件记录会移入回收站，可以从回收站恢复（文件本身仍在你的磁盘上）。',
      '“WB” and its 4 file records will be moved to the trash, where they can be restored (the files stay on your disk).', 'rule 55'],
    ['删除于 2026/11/6 14:05:09', 'Deleted 2026/11/6 14:05:09', 'rule 62'],
    ['课题已移入回收站 · 转染', 'Project moved to the trash · 转染', 'rule 63'],
    ['已从回收站恢复 · WB', 'Restored from the trash · WB', 'rule 64'],
    ['「WB」所属的课题「转染」也在回收站中。要先恢复这个课题（连同它的实验和文件记录），再把实验放回其中吗？',
      'The project “转染” of “WB” is in the trash too. Restore that project first (with its experiments and file records), then put the experiment back into it?', 'rule 65'],
    ['「WB」原来的课题已不存在。要放入当前课题「转染」吗？文件保留原来的归档名和位置。',
      'The project of “WB” no longer exists. Put it into the current project “转染”? Its files keep their archive names and place.', 'rule 66'],
    ['回收站中的 2 项（含 5 个文件记录）会被永久移除，之后无法恢复。只移除记录：数据目录中的文件不会被删除。确定清空吗？',
      'The 2 items in the trash (with 5 file records) will be removed for good and cannot be restored. Only the records go: the files in the data folder are not deleted. Empty the trash?', 'rule 67'],
    // month rule
    ['11月6日', 'Nov 6', 'month rule'],
    ['1月31日', 'Jan 31', 'month rule, first month'],
    ['12月1日', 'Dec 1', 'month rule, last month'],
    ['03月05日', 'Mar 5', 'month rule drops leading zeros'],
    ['13月5日', '13月5日', 'no thirteenth month'],
    ['0月5日', '0月5日', 'no month zero'],
    ['123月5日', '123月5日', 'month has at most two digits'],
    // dictionary hits, including values with surrounding spaces
    ['（', ' (', 'value keeps its leading space'],
    ['超过 8MB，未发送', ' exceeds 8 MB and was not sent', 'value keeps its leading space'],
    ['发送失败：', 'Failed to send: ', 'the bare key wins over rule 36'],
    ['的记录', '', 'a key may translate to nothing'],
    ['样本', 'Sample', 'both words for sample'],
    ['样品', 'Sample', 'both words for sample'],
    ['文档 · 图片 · 原始数据 · 压缩包', 'Documents · images · raw data · archives', 'key and rule 44 agree'],
    // things that must pass through unchanged
    ['已保存到 /a\n/b', '已保存到 /a\n/b', '(.+) does not cross a line break'],
    ['已保存到 /tmp/$&$1$`x', 'Saved to /tmp/$&$1$`x', 'replacement patterns inside the captured path stay literal'],
    [' 删除 ', ' 删除 ', 'lookup is by whole text, untrimmed'],
    ['constructor', 'constructor', 'no inherited keys'],
    ['__proto__', '__proto__', 'no inherited keys'],
    ['toString', 'toString', 'no inherited keys'],
    ['Delete', 'Delete', 'English stays English'],
    ['未知的界面文字', '未知的界面文字', 'unknown text is shown as is'],
  ];

  for (const [input, expected, why] of cases) {
    test(`${why}: ${JSON.stringify(input)}`, () => {
      assert.equal(i18n.t(input), expected);
    });
  }

  test('empty and missing texts come back as they are', () => {
    assert.equal(i18n.t(''), '');
    assert.equal(i18n.t(undefined), undefined);
    assert.equal(i18n.t(null), null);
  });

  test('a second translation of any output changes nothing', () => {
    for (const [input] of cases) {
      const once = i18n.t(input);
      assert.equal(i18n.t(once), once, `for ${JSON.stringify(input)}`);
    }
  });
});

describe('English counts', () => {
  const i18n = english();

  // Each form that writes a count before an English noun, with exactly one and with others.
  // [input, expected]
  const cases = [
    ['1 实验 · 1 文件', '1 experiment · 1 file'],
    ['1 实验 · 0 文件', '1 experiment · 0 files'],
    ['· 实验 1 次', '· 1 experiment'],
    ['实验 1 次', '1 experiment'],
    ['1 个文件', '1 file'],
    ['0 个文件', '0 files'],
    ['1 个数据文件', '1 data file'],
    ['1 次实验', '1 experiment'],
    ['1 条', '1 entry'],
    ['1 个重复已标记', '1 duplicate flagged'],
    ['记录已保存 · 历史版本 1', 'Record saved · 1 version'],
    ['已记录 1 个文件的哈希', 'Digests recorded for 1 file'],
    ['已导入 1 个实验、1 个文件', 'Imported 1 experiment and 1 file'],
    ['已导入 2 个实验、1 个文件', 'Imported 2 experiments and 1 file'],
    ['1 个文件没有内容，未写入 .eln', '1 file has no content and was left out of the .eln'],
    ['2 个文件没有内容，未写入 .eln', '2 files have no content and were left out of the .eln'],
    ['1 个课题 · 1 个文件', '1 project · 1 file'],
    ['已归档 1 个文件 · 转染（1 个重复已标记）', 'Archived 1 file · 转染 (1 duplicate flagged)'],
    ['已归档 1 个文件 · 转染', 'Archived 1 file · 转染'],
    ['已归档 1 个文件', 'Archived 1 file'],
    ['已归档 1 个文件（2 个重复已标记）', 'Archived 1 file (2 duplicates flagged)'],
    ['已有 1 个历史版本', '1 version saved'],
    ['「转染」及其 1 个实验、1 个文件记录会移入回收站，可以从回收站恢复。确定删除吗？',
      '“转染” and its 1 experiment and 1 file record will be moved to the trash, where they can be restored. Delete?'],
    ['「WB」及其 1 个文件记录会移入回收站，可以从回收站恢复（文件本身仍在你的磁盘上）。',
      '“WB” and its 1 file record will be moved to the trash, where they can be restored (the file stays on your disk).'],
    ['回收站中的 1 项（含 1 个文件记录）会被永久移除，之后无法恢复。只移除记录：数据目录中的文件不会被删除。确定清空吗？',
      'The 1 item in the trash (with 1 file record) will be removed for good and cannot be restored. Only the records go: the files in the data folder are not deleted. Empty the trash?'],
    ['1 个文件 · 1.2 MB', '1 file · 1.2 MB'],
    ['1 页', '1 page'],
    ['01 页', '01 page'],
    // A plural form inside a captured name is text, not a form to expand.
    ['已保存到 /tmp/{1:a|b}', 'Saved to /tmp/{1:a|b}'],
  ];
  for (const [input, expected] of cases) {
    test(JSON.stringify(input), () => assert.equal(i18n.t(input), expected));
  }

  test('countOf writes the noun for the count', () => {
    assert.deepEqual([0, 1, 2, '1', 21].map((n) => countOf(n, 'file', 'files')),
      ['0 files', '1 file', '2 files', '1 file', '21 files']);
  });
});

describe('what the desktop could not open', () => {
  const cases = [
    ['无法在浏览器中打开 https://www.pellumlab.com/manual/：Operation not supported',
      'Could not open https://www.pellumlab.com/manual/ in a browser: Operation not supported'],
    ['无法在文件管理器中显示 /数据/gel 1.tif：没有找到默认程序',
      'Could not show /数据/gel 1.tif in the file manager: 没有找到默认程序'],
    ['无法打开文件夹 /数据：no handler', 'Could not open the folder /数据: no handler'],
    // The update dialog writes its own prefix before the host's text.
    ['下载失败：无法在浏览器中打开 https://x.example：no browser', 'Download failed: Could not open https://x.example in a browser: no browser'],
  ];
  for (const [input, expected] of cases) {
    test(`${JSON.stringify(input)} in both languages`, () => {
      assert.equal(english().t(input), expected);
      assert.equal(chinese().t(input), input);
    });
  }
});

describe('t in Chinese', () => {
  test('returns every text unchanged', () => {
    const i18n = chinese();
    for (const text of ['删除', '（', '已归档 3 个文件', '11月6日', '发现新版本 v1，点击查看']) {
      assert.equal(i18n.t(text), text);
    }
  });
});

describe('language decision', () => {
  // [stored value, web view language tag, expected language]
  const cases = [
    ['en', 'zh-CN', 'en'],
    ['zh', 'en-US', 'zh'],
    [undefined, 'zh-TW', 'zh'],
    [undefined, 'ZH-hk', 'zh'],
    [undefined, 'en-GB', 'en'],
    [undefined, 'de', 'en'],
    [undefined, undefined, 'zh'],
    [undefined, '', 'zh'],
    ['fr', 'zh-TW', 'zh'],
    ['fr', 'en-GB', 'en'],
    ['EN', 'de', 'en'],
    ['EN', 'zh-CN', 'zh'],
    ['', 'en-US', 'en'],
  ];
  for (const [stored, tag, expected] of cases) {
    test(`stored ${JSON.stringify(stored)} with tag ${JSON.stringify(tag)} gives ${expected}`, () => {
      const env = loadTranslator({
        stored: stored === undefined ? {} : { 'pellum-lab:lang': stored },
        navLanguage: tag,
      });
      assert.equal(env.i18n.lang, expected);
      assert.equal(env.i18n.locale, expected === 'en' ? 'en-US' : 'zh-CN');
      assert.equal(env.html.getAttribute('lang'), expected === 'en' ? 'en' : 'zh-CN');
    });
  }

  test('an unreadable store falls back to the language tag', () => {
    const storage = makeStorage({ 'pellum-lab:lang': 'zh' }, { readThrows: true });
    assert.equal(loadTranslator({ storage, navLanguage: 'en-US' }).i18n.lang, 'en');
    assert.equal(loadTranslator({ storage, navLanguage: 'zh-SG' }).i18n.lang, 'zh');
  });

  test('lang and locale are read only', () => {
    const { i18n } = loadTranslator({ stored: { 'pellum-lab:lang': 'zh' } });
    assert.throws(() => { i18n.lang = 'en'; }, TypeError);
    assert.throws(() => { i18n.locale = 'en-US'; }, TypeError);
    assert.equal(i18n.lang, 'zh');
    assert.equal(i18n.locale, 'zh-CN');
    assert.equal(i18n.t('删除'), '删除');
  });
});

describe('apply', () => {
  const page = () => [
    'body', {},
    ['div', { id: 'plain' }, '  删除  ', ['b', {}, '\n\t历史版本 3\n']],
    ['div', { id: 'marked', 'data-noi18n': '' },
      '转染',
      ['span', { title: '删除' }, ['i', {}, '转染']]],
    ['textarea', { id: 'ta', placeholder: '选填' }, '转染'],
    ['pre', {}, '转染'],
    ['code', {}, '转染'],
    ['script', {}, '删除'],
    ['style', {}, '删除'],
    ['select', {}, ['option', {}, '全部']],
    ['input', { id: 'in', placeholder: '搜索课题 / 实验 / 文件', 'aria-label': '菜单' }],
    ['pre', {}, ['span', {}, '删除']],
    ['button', { id: 'spaced', title: ' 删除', 'aria-label': '' }, '   '],
    ['p', { id: 'path' }, '已保存到 /home/李/数据/实验记录_TR.pdf'],
  ];

  test('translates text cores in place and keeps surrounding white space', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: page() });
    const plain = env.byId('plain');
    assert.equal(plain.childNodes[0].nodeValue, '  Delete  ');
    assert.equal(plain.childNodes[1].childNodes[0].nodeValue, '\n\tVersions 3\n');
    assert.equal(env.byId('path').textContent, 'Saved to /home/李/数据/实验记录_TR.pdf');
  });

  test('leaves marked subtrees and skipped parents alone', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: page() });
    const marked = env.byId('marked');
    assert.equal(marked.textContent, '转染转染');
    assert.equal(marked.childNodes[1].getAttribute('title'), '删除');
    assert.equal(env.byId('ta').textContent, '转染');
    const texts = env.body.childNodes.slice(3, 8).map((el) => el.textContent);
    assert.deepEqual(texts, ['转染', '转染', '删除', '删除', '全部']);
    // only the direct parent's tag counts
    assert.equal(env.body.childNodes[9].textContent, 'Delete');
  });

  test('translates the three attributes, untrimmed, and skips empty ones', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: page() });
    assert.equal(env.byId('ta').getAttribute('placeholder'), 'Optional');
    assert.equal(env.byId('in').getAttribute('placeholder'), 'Search projects / experiments / files');
    assert.equal(env.byId('in').getAttribute('aria-label'), 'Menu');
    assert.equal(env.byId('spaced').getAttribute('title'), ' 删除');
    assert.equal(env.byId('spaced').getAttribute('aria-label'), '');
  });

  test('translates the root element and respects a mark above the root', () => {
    const env = loadTranslator({
      stored: { 'pellum-lab:lang': 'en' },
      body: ['body', {},
        ['div', { id: 'dlg', 'aria-label': '文件预览' }, '关闭'],
        ['div', { 'data-noi18n': '' }, ['section', { id: 'inner', title: '删除' }, '转染']]],
    });
    const dlg = env.byId('dlg');
    dlg.attrs.set('aria-label', '文件预览');
    dlg.childNodes[0]._value = '关闭';
    env.i18n.apply(dlg);
    assert.equal(dlg.getAttribute('aria-label'), 'File preview');
    assert.equal(dlg.textContent, 'Close');
    const before = env.log.length;
    env.i18n.apply(env.byId('inner'));
    assert.equal(env.log.length, before);
    assert.equal(env.byId('inner').textContent, '转染');
  });

  test('a second pass writes nothing', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: page() });
    assert.ok(env.log.length > 0);
    const before = env.log.length;
    env.i18n.apply(env.body);
    assert.deepEqual(env.log.slice(before), []);
  });

  test('does nothing in Chinese or without a root', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'zh' }, body: page() });
    const before = env.log.length;
    env.i18n.apply(env.body);
    assert.equal(env.log.length, before);
    assert.equal(env.byId('plain').childNodes[0].nodeValue, '  删除  ');
    env.i18n.apply(null);
    env.i18n.apply(undefined);
  });
});

describe('start and observer', () => {
  const topbar = () => ['body', {},
    ['button', { id: 'btnLang', title: '切换到英文' }, 'EN'],
    ['button', { id: 'btnTheme', title: '切换到深色' }],
    ['p', { id: 'msg' }, '关闭']];

  test('waits for the parsed document before touching the page', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar(), readyState: 'loading' });
    assert.equal(env.byId('msg').textContent, '关闭');
    assert.equal(env.observers.length, 0);
    env.fireDOMContentLoaded();
    assert.equal(env.byId('msg').textContent, 'Close');
    assert.equal(env.observers.length, 1);
  });

  test('paints the buttons for each language and theme', () => {
    // [language, theme, lang text, lang tip, theme tip, sun icon]
    const cases = [
      ['zh', 'light', 'EN', '切换到英文', '切换到深色', false],
      ['zh', 'dark', 'EN', '切换到英文', '切换到浅色', true],
      ['en', 'light', '中文', 'Switch to Chinese', 'Switch to dark', false],
      ['en', 'dark', '中文', 'Switch to Chinese', 'Switch to light', true],
    ];
    for (const [lang, theme, langText, langTip, themeTip, sun] of cases) {
      const env = loadTranslator({
        stored: { 'pellum-lab:lang': lang },
        rootAttrs: { 'data-theme': theme },
        body: topbar(),
      });
      const bl = env.byId('btnLang');
      const bt = env.byId('btnTheme');
      const label = `${lang}/${theme}`;
      assert.equal(bl.textContent, langText, label);
      assert.equal(bl.getAttribute('title'), langTip, label);
      assert.equal(bl.getAttribute('aria-label'), langTip, label);
      assert.equal(bt.getAttribute('title'), themeTip, label);
      assert.equal(bt.getAttribute('aria-label'), themeTip, label);
      assert.match(bt.innerHTML, /^<svg width="15" height="15"/, label);
      assert.equal(bt.innerHTML.includes('<circle'), sun, label);
    }
  });

  test('observes the whole body for the right changes, in English only', () => {
    const en = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar() });
    assert.equal(en.observers.length, 1);
    const { target, options } = en.observers[0];
    assert.equal(target, en.body);
    assert.equal(options.childList && options.subtree && options.characterData && options.attributes, true);
    assert.deepEqual([...options.attributeFilter], ['placeholder', 'title', 'aria-label']);
    assert.equal(loadTranslator({ stored: { 'pellum-lab:lang': 'zh' }, body: topbar() }).observers.length, 0);
    // a web view without mutation observation still starts
    const bare = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar(), observer: false });
    assert.equal(bare.byId('msg').textContent, 'Close');
  });

  const added = (parent, shape, log) => {
    const node = parent.appendChild(build(shape, log));
    return { node, record: { type: 'childList', target: parent, addedNodes: [node] } };
  };

  test('coalesces a burst of changes into one pass on the next frame, over what they changed', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar() });
    const obs = env.observers[0];
    const notices = [];
    for (let i = 0; i < 5; i++) {
      const { node, record } = added(env.body, ['div', {}, `已保存到 /tmp/实验${i}.pdf`], env.log);
      notices.push(node);
      obs.report(record);
      obs.deliver();
    }
    assert.equal(env.frames.length, 1);
    assert.equal(notices[0].textContent, '已保存到 /tmp/实验0.pdf');
    assert.equal(env.runFrames(), 1);
    assert.deepEqual(notices.map((n) => n.textContent), [0, 1, 2, 3, 4].map((i) => `Saved to /tmp/实验${i}.pdf`));
    // A delivery with nothing left in it asks for no frame.
    obs.deliver();
    assert.equal(env.frames.length, 0);
  });

  test('a pass covers only the reported changes, never the rest of the page', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar() });
    const obs = env.observers[0];
    // Not reported to the observer: only a walk of the whole page would find it.
    const unseen = env.body.appendChild(build(['div', {}, '已保存到 /tmp/b.pdf'], env.log));
    const { node, record } = added(env.body, ['p', {}, '关闭'], env.log);
    obs.report(record);
    env.i18n.flush();
    assert.equal(node.textContent, 'Close');
    assert.equal(unseen.textContent, '已保存到 /tmp/b.pdf');
  });

  test('flush translates the changes at once and leaves the frame nothing to do', () => {
    const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar() });
    const obs = env.observers[0];
    const first = added(env.body, ['div', { title: '删除' }, '已保存到 /tmp/a.pdf'], env.log);
    obs.report(first.record);
    obs.deliver();
    assert.equal(env.frames.length, 1);
    // The observer had delivered it; a second change is still waiting in the observer.
    const second = added(env.body, ['span', {}, '取消'], env.log);
    obs.report(second.record);
    env.i18n.flush();
    assert.equal(first.node.textContent, 'Saved to /tmp/a.pdf');
    assert.equal(first.node.getAttribute('title'), 'Delete');
    assert.equal(second.node.textContent, 'Cancel');
    const before = env.log.length;
    env.runFrames();
    assert.equal(env.log.length, before, 'the frame wrote nothing');
  });

  test('every kind of change is translated where it may be, and only there', () => {
    // [what, make the change and return [record, read the result], expected]
    const cases = [
      ['an added subtree, texts and attributes', (env) => {
        const { node, record } = added(env.body, ['div', { 'aria-label': '文件预览' }, ['b', {}, ' 3 个文件 '], ['i', { title: '预览' }]], env.log);
        return [record, () => [node.getAttribute('aria-label'), node.childNodes[0].textContent, node.childNodes[1].getAttribute('title')]];
      }, ['File preview', ' 3 files ', 'Preview']],
      ['an added text node', (env) => {
        const p = env.byId('msg');
        const text = p.appendChild(build('  更新于 2024-05-01', env.log));
        return [{ type: 'childList', target: p, addedNodes: [text] }, () => text.nodeValue];
      }, '  Updated 2024-05-01'],
      ['a changed text', (env) => {
        const text = env.byId('msg').childNodes[0];
        text._value = '实验已删除';
        return [{ type: 'characterData', target: text }, () => text.nodeValue];
      }, 'Experiment deleted'],
      ['a changed attribute', (env) => {
        const el = env.byId('msg');
        el.attrs.set('title', '下一页');
        return [{ type: 'attributes', target: el, attributeName: 'title' }, () => el.getAttribute('title')];
      }, 'Next page'],
      ['a subtree added under a mark', (env) => {
        const mark = env.body.appendChild(build(['div', { 'data-noi18n': '' }], env.log));
        const { node, record } = added(mark, ['span', { title: '删除' }, '转染'], env.log);
        return [record, () => [node.textContent, node.getAttribute('title')]];
      }, ['转染', '删除']],
      ['a text changed under a mark', (env) => {
        const mark = env.body.appendChild(build(['div', { 'data-noi18n': '' }, '转染'], env.log));
        const text = mark.childNodes[0];
        return [{ type: 'characterData', target: text }, () => text.nodeValue];
      }, '转染'],
      ['an attribute changed on a marked element', (env) => {
        const mark = env.body.appendChild(build(['div', { 'data-noi18n': '', title: '删除' }], env.log));
        return [{ type: 'attributes', target: mark, attributeName: 'title' }, () => mark.getAttribute('title')];
      }, '删除'],
      ['a text added in a text area', (env) => {
        const area = env.body.appendChild(build(['textarea', {}], env.log));
        const text = area.appendChild(build('转染', env.log));
        return [{ type: 'childList', target: area, addedNodes: [text] }, () => text.nodeValue];
      }, '转染'],
      ['a subtree removed again before the pass', (env) => {
        const { node, record } = added(env.body, ['p', {}, '关闭'], env.log);
        env.body.removeChild(node);
        return [record, () => node.textContent];
      }, '关闭'],
    ];
    for (const [what, change, expected] of cases) {
      const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: topbar() });
      const [record, read] = change(env);
      env.observers[0].report(record);
      env.i18n.flush();
      assert.deepEqual(read(), expected, what);
    }
  });
});

describe('theme', () => {
  test('setTheme stores dark or light and repaints the button', () => {
    // [value, resulting theme]
    const cases = [['dark', 'dark'], ['light', 'light'], ['Dark', 'light'], ['', 'light'], [undefined, 'light']];
    for (const [value, expected] of cases) {
      const env = loadTranslator({ rootAttrs: { 'data-theme': 'dark' }, body: ['body', {}, ['button', { id: 'btnTheme' }]] });
      env.i18n.setTheme(value);
      assert.equal(env.html.getAttribute('data-theme'), expected, String(value));
      assert.equal(env.i18n.theme, expected, String(value));
      assert.equal(env.storage.data.get('pellum-lab:theme'), expected, String(value));
      assert.equal(env.byId('btnTheme').getAttribute('title'), expected === 'dark' ? '切换到浅色' : '切换到深色');
    }
  });

  test('the desktop host hears the language and theme at start and after each theme change', async () => {
    const calls = [];
    // Arguments are copied out of the page's realm so they compare as plain objects.
    const host = (reply) => ({ invoke: (command, args) => { calls.push([command, JSON.parse(JSON.stringify(args))]); return reply(); } });
    // [stored settings, root attributes, what the host hears at start]
    const cases = [
      [{ 'pellum-lab:lang': 'en' }, { 'data-theme': 'dark' }, { lang: 'en', theme: 'dark' }],
      [{ 'pellum-lab:lang': 'zh' }, {}, { lang: 'zh', theme: 'light' }],
    ];
    for (const [stored, rootAttrs, expected] of cases) {
      calls.length = 0;
      const env = loadTranslator({ stored, rootAttrs, host: host(() => Promise.resolve(null)) });
      assert.deepEqual(calls, [['set_appearance', expected]]);
      env.i18n.setTheme(expected.theme === 'dark' ? 'light' : 'dark');
      assert.deepEqual(calls[1], ['set_appearance', { lang: expected.lang, theme: expected.theme === 'dark' ? 'light' : 'dark' }]);
    }
    // A host that refuses or throws changes nothing in the page.
    for (const reply of [() => Promise.reject('unknown command'), () => { throw new Error('gone'); }]) {
      const env = loadTranslator({ host: host(reply) });
      env.i18n.setTheme('dark');
      assert.equal(env.i18n.theme, 'dark');
    }
    await new Promise((r) => setImmediate(r));
  });

  test('theme reads the root attribute: only "dark" is dark', () => {
    for (const [attrs, expected] of [[{}, 'light'], [{ 'data-theme': 'dark' }, 'dark'], [{ 'data-theme': 'DARK' }, 'light']]) {
      assert.equal(loadTranslator({ rootAttrs: attrs }).i18n.theme, expected);
    }
  });

  test('the theme button toggles, and a refusing store loses only the memory of it', () => {
    const storage = makeStorage({}, { writeThrows: true });
    const env = loadTranslator({ storage, body: ['body', {}, ['button', { id: 'btnTheme' }]] });
    assert.equal(env.i18n.theme, 'light');
    env.byId('btnTheme').click();
    assert.equal(env.i18n.theme, 'dark');
    assert.match(env.byId('btnTheme').innerHTML, /<circle/);
    env.i18n.toggleTheme();
    assert.equal(env.i18n.theme, 'light');
    assert.doesNotMatch(env.byId('btnTheme').innerHTML, /<circle/);
    assert.equal(storage.data.size, 0);
  });
});

describe('setLang', () => {
  test('stores en or zh and always reloads', () => {
    // [current, value, stored]
    const cases = [['zh', 'en', 'en'], ['en', 'zh', 'zh'], ['zh', 'zh', 'zh'], ['en', 'en', 'en'], ['en', 'fr', 'zh']];
    for (const [current, value, stored] of cases) {
      const env = loadTranslator({ stored: { 'pellum-lab:lang': current } });
      env.i18n.setLang(value);
      assert.equal(env.storage.data.get('pellum-lab:lang'), stored);
      assert.equal(env.location.reloads, 1);
      assert.equal(env.i18n.lang, current, 'the running page keeps its language');
    }
  });

  test('the language button asks for the other language', () => {
    for (const [current, next] of [['zh', 'en'], ['en', 'zh']]) {
      const env = loadTranslator({ stored: { 'pellum-lab:lang': current }, body: ['body', {}, ['button', { id: 'btnLang' }]] });
      env.byId('btnLang').click();
      assert.equal(env.storage.data.get('pellum-lab:lang'), next);
      assert.equal(env.location.reloads, 1);
    }
  });
});

describe('page wrappers', () => {
  test('fall back to Chinese without a translator', () => {
    setTranslator(undefined);
    assert.equal(L('删除'), '删除');
    assert.equal(isEN(), false);
    assert.equal(colon(), '：');
    assert.equal(locale(), 'zh-CN');
  });

  test('follow the translator', () => {
    try {
      setTranslator(english());
      assert.equal(L('删除'), 'Delete');
      assert.equal(L('3 个文件'), '3 files');
      assert.equal(isEN(), true);
      assert.equal(colon(), ': ');
      assert.equal(locale(), 'en-US');
      setTranslator(chinese());
      assert.equal(L('删除'), '删除');
      assert.equal(isEN(), false);
      assert.equal(colon(), '：');
      assert.equal(locale(), 'zh-CN');
    } finally {
      setTranslator(undefined);
    }
  });
});
