import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadTranslator } from '../support/i18n_env.mjs';

// Every interface key, grouped by where the text appears, in the order the translator keeps them.
const GROUPS = [
  ["General", [
    "新建课题", "新建实验", "创建课题", "创建实验", "取消", "确定", "关闭", "删除", "编辑", "预览", "记录", "备注", "备注：", "数据文件",
    "类型", "日期", "Word 文档", "Excel 表格", "选择", "菜单", "标题", "客服", "手册", "产品手册", "联系客服", "在线客服",
    "在线客服暂不可用", "实验数据管理", "切换到深色", "切换到浅色", "切换到英文", "切换到中文",
  ]],
  ["Rail", [
    "搜索课题 / 实验 / 文件", "我的课题", "数据存本机浏览器", "导出归档", "恢复示例", "恢复示例数据", "已恢复示例课题",
    "当前浏览器的所有课题与文件会被清空并恢复内置示例课题。确定继续吗？", "请前往官网手动下载", "请稍后重试", "（点击更改数据目录）", "没有匹配的课题",
  ]],
  ["Top bar", [
    "删除当前课题", "删除课题", "实验记录", "实验记录正文",
  ]],
  ["Views", [
    "实验", "全部数据", "已归档容量", "最近导入", "文件", "所属实验", "大小", "导入", "全部", "图片", "文档", "表格", "原始数据", "压缩包",
    "其他", "还没有实验", "从模板建一次实验，然后把数据拖进来。", "把这次实验的数据拖进来", "这个分类下还没有文件", "回到「实验」标签，把文件拖进对应实验。", "导出数据",
    "导出 PDF / Word / Excel", "还没有实验记录。", "负责人", "创建", "课题目标：", "课题目标 / 假说", "数据台账", "审计日志",
    "原始文件按「课题 / 实验类型 / 日期」归档，文件名遵循统一命名规则，可直接引用到论文与汇报材料。", "还没有操作记录。新建实验、编辑记录、恢复版本、归档文件都会记录在这里。",
    "先建一个课题", "课题是数据归档的第一层，建好后就能按实验往里放数据。", "正在检查更新…", "包含功能优化与问题修复，建议更新到最新版本。", "稍后提醒", "立即更新",
    "正在安装…", "正在关闭软件并安装，随后会自动重新打开。", "正在下载…", "下载完成后即可安装，本地数据与归档目录不受影响。", "重试下载", "重新安装",
    "当前已是最新版本", "更新过程中会自动关闭并重启软件，本地数据不受影响。", "下载完成，正在自动安装，软件即将重启…", "正在安装，软件即将自动重启…", "发现新版本",
    "新版本", "发现新版本，点击查看", "建议更新到最新版本", "当前版本",
    "安装包下载并校验后会交给系统的软件安装程序，软件不会自动关闭，本地数据不受影响。", "下载完成并校验后交给系统的软件安装程序，本地数据与归档目录不受影响。", "下载完成并已校验，正在交给系统的软件安装程序…", "正在打开安装程序…", "正在把安装包交给系统的软件安装程序…", "重新打开安装程序", "此版本没有可校验的 Linux 安装包，请在浏览器中打开官网下载页面获取。", "打开下载页面", "正在打开…",
  ]],
  ["New-project dialog", [
    "课题名称", "例如：转染条件优化", "课题编号", "选填", "一句话写清要验证什么，后续实验记录会自动带上", "编号用于文件命名前缀，建议组内统一规则。", "课题编号已被其他课题使用", "课题编号不能是 . 或 ..，也不能包含 /", "请填写课题名称",
    "课题已创建", "已删除课题",
  ]],
  ["New-experiment dialog", [
    "实验类型", "实验标题", "默认：类型 · 日期", "实验日期", "日期格式：", "不是有效的日期", "实验备注 / 方法", "关键条件、异常情况、下一步计划", "该类型暂无预设字段，可在备注里补充。",
    "实验已创建",
  ]],
  ["Record editor", [
    "目的、材料与方法、观察结果、结论、下一步…", "保存时自动生成版本快照，可在「历史版本」中查看或回滚。", "备注 / 异常", "保存记录", "内容没有变化", "记录已保存", "放弃未保存的修改？", "继续编辑", "放弃修改",
    "历史版本", "恢复此版本", "还没有历史版本。第一次保存修改后会生成。", "已恢复到", "的记录", "（空记录）",
  ]],
  ["Files", [
    "原名", "重复", "已归档", "文件预览", "该文件只在归档索引中，未保存内容。", "Office / PDF 文件不做在线预览，可下载后用本地软件打开。",
    "该类型暂不支持在线预览，可下载后用本地软件打开。", "Office / PDF 文件不做文本预览，可在文件夹中直接用本地软件打开。",
    "该类型暂不支持在线预览，可在文件夹中直接用本地软件打开。", "归入", "下载文件", "在文件夹中显示", "已从索引移除，原文件仍保留在数据目录", "已从归档中移除文件",
    "删除实验", "编辑实验记录", "实验已删除", "删除文件", "归档文件", "编辑记录", "恢复版本", "上一页", "下一页",
    "无法解码该图片，可在文件夹中直接用本地软件打开。",
  ]],
  ["Dragging", [
    "松开即归档到当前实验", "松开即归档到最近一次实验", "松开即归档到当前课题的最近一次实验", "文档 · 图片 · 原始数据 · 压缩包",
  ]],
  ["Data folder", [
    "未选择数据目录", "点击更改数据目录", "请先新建课题", "请先创建一次实验",
  ]],
  ["Records in the data folder", [
    "记录保存在数据目录中",
    "从历史恢复…",
    "从历史恢复",
    "恢复",
    "尚未写入数据目录",
    "已从数据目录载入记录",
    "数据目录中有较新的记录",
    "数据目录中的记录",
    "本机的记录",
    "保留本机的记录",
    "打开数据目录中的记录",
    "另一份会保存为历史版本，可随时从历史恢复。",
    "两份记录都已保留。",
    "记录冲突",
    "稍后",
    "打开较新的记录",
    "该目录中已有记录",
    "该目录中的记录",
    "当前记录",
    "该目录中已有记录。打开它们，还是把当前记录写到这里？原有记录会先保存为历史版本。",
    "写入当前记录",
    "打开该目录中的记录",
    "还没有历史版本",
    "已保留",
    "无法读取",
    "冲突副本",
  ]],
  ["Export", [
    "还没有课题", "PDF 文档", "直接生成 PDF 文件，保存位置自选", "Word 文档（.doc）", "可直接继续编辑排版，保存位置自选", "Excel 表格（.xls）",
    "实验字段与文件清单，保存位置自选", "已保存到", "导出失败", "导出 PDF", "实验记录_", "数据清单_", "由 Pellum Lab 生成", "归档文件名",
    "原文件名", "大小(字节)", "导入时间", "字段", "值", "实验字段", "数据文件清单", "个文件",
  ]],
  ["Exchange (.eln)", [
    "导出 .eln", "课题、记录与数据文件，可导入其他电子实验记录本", "导出全部课题 .eln", "所有课题打包为一个 .eln 文件", "导入 .eln…", "ELN 文件", "正在导出 .eln…", "正在导入 .eln…", "已取消导出", "已取消导入", "导入失败", "导入课题", "导入 .eln", "开始导入",
  ]],
  ["Updates and errors", [
    "更新失败", "安装失败", "下载失败", "归档失败", "（", " 个重复已标记）", "个重复已标记",
    "安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。",
    "没有找到软件安装程序，已在文件管理器中显示安装包，请用系统的软件安装工具打开它。",
    "此版本没有可校验的 Linux 安装包，已在浏览器中打开官网下载页面",
  ]],
  ["Template names", [
    "细胞培养", "转染", "免疫荧光", "流式", "动物实验", "测序 / 组学", "显微成像", "克隆 / 酶切", "其他 / 自建",
  ]],
  ["Template field labels", [
    "样品", "引物", "退火温度", "样品数", "抗体", "曝光时间", "细胞系", "代数", "培养基", "细胞", "质粒", "转染试剂", "样本", "一抗",
    "二抗", "上机日期", "标准品", "品系", "组别", "给药方案", "平台", "数据量", "物镜", "通道", "载体", "酶",
  ]],
  ["Support chat", [
    "Pellum 客服", "连接中", "客服在线", "客服留言（稍后回复）", "你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。",
    "输入消息，Enter 发送", "发送", "发送图片或附件", "上传中…", "附件", "该消息已撤回", "发送失败", "发送失败：", "上传失败", "请重试",
    "加载失败", "超过 8MB，未发送", "客服回复", "查看", "新消息",
  ]],
  ["Archive work", [
    "正在归档", "正在校验", "归档已取消", "校验已取消", "校验归档", "校验归档 · 全部课题", "校验全部课题", "完好", "已改动", "缺失",
    "未记录哈希", "未登记", "没有已归档的文件", "记录哈希", "复制", "已复制 SHA-256", "临时文件", "正在写入",
  ]],
  ["Audit trail", [
    "全部审计记录", "全部实验", "更早的记录", "审计记录中还没有条目。", "还没有数据目录，审计记录会在选择数据目录后写入。", "正文", "顺序错乱",
    "不完整", "审计记录：还没有条目", "附录：审计记录", "审计记录读取失败，PDF 中没有审计记录附录", "审计记录读取失败，.eln 中没有审计记录",
  ]],
];

// English that other parts of the program and the exported documents depend on, word for word.
const FIXED = [
  ["新建课题", "New project"],
  ["新建实验", "New experiment"],
  ["创建课题", "Create project"],
  ["创建实验", "Create experiment"],
  ["取消", "Cancel"],
  ["确定", "OK"],
  ["关闭", "Close"],
  ["删除", "Delete"],
  ["编辑", "Edit"],
  ["预览", "Preview"],
  ["记录", "Record"],
  ["备注", "Notes"],
  ["备注：", "Notes: "],
  ["数据文件", "Data files"],
  ["类型", "Type"],
  ["日期", "Date"],
  ["Word 文档", "Word document"],
  ["Excel 表格", "Excel workbook"],
  ["选择", "Select"],
  ["菜单", "Menu"],
  ["标题", "Title"],
  ["客服", "Support"],
  ["手册", "Manual"],
  ["产品手册", "User manual"],
  ["联系客服", "Contact support"],
  ["在线客服", "Support"],
  ["在线客服暂不可用", "Support is unavailable right now"],
  ["实验数据管理", "Experiment data management"],
  ["切换到深色", "Switch to dark"],
  ["切换到浅色", "Switch to light"],
  ["切换到英文", "Switch to English"],
  ["切换到中文", "Switch to Chinese"],
  ["数据存本机浏览器", "Data stored in this browser"],
  ["导出归档", "Export archive"],
  ["恢复示例", "Restore sample"],
  ["（点击更改数据目录）", " (click to change the data folder)"],
  ["没有匹配的课题", "No matching projects"],
  ["删除当前课题", "Delete current project"],
  ["删除课题", "Delete project"],
  ["实验记录", "Lab notebook"],
  ["实验记录正文", "Record body"],
  ["实验", "Experiments"],
  ["全部数据", "All data"],
  ["已归档容量", "Archived size"],
  ["最近导入", "Last import"],
  ["导入", "Imported"],
  ["全部", "All"],
  ["图片", "Images"],
  ["文档", "Documents"],
  ["表格", "Sheets"],
  ["原始数据", "Raw data"],
  ["压缩包", "Archives"],
  ["其他", "Other"],
  ["把这次实验的数据拖进来", "Drag this experiment’s data here"],
  ["导出数据", "Export data"],
  ["导出 PDF / Word / Excel", "Export PDF / Word / Excel"],
  ["负责人", "Owner"],
  ["创建", "Created"],
  ["课题目标：", "Project goal: "],
  ["数据台账", "Data ledger"],
  ["审计日志", "Audit log"],
  ["新版本", "New version"],
  ["当前版本", "Current version"],
  ["课题名称", "Project name"],
  ["例如：转染条件优化", "e.g. Transfection optimization"],
  ["课题编号", "Project code"],
  ["选填", "Optional"],
  ["实验类型", "Experiment type"],
  ["实验标题", "Experiment title"],
  ["默认：类型 · 日期", "Default: type · date"],
  ["实验日期", "Experiment date"],
  ["日期格式：", "Date format: "],
  ["历史版本", "Versions"],
  ["恢复此版本", "Restore this version"],
  ["已恢复到", "Restored the record from"],
  ["的记录", ""],
  ["（空记录）", "(empty record)"],
  ["原名", "Original"],
  ["重复", "Duplicate"],
  ["已归档", "Archived"],
  ["归入", "in"],
  ["下载文件", "Download"],
  ["在文件夹中显示", "Show in folder"],
  ["松开即归档到当前实验", "Release to archive into the current experiment"],
  ["文档 · 图片 · 原始数据 · 压缩包", "Documents · images · raw data · archives"],
  ["未选择数据目录", "No data folder selected"],
  ["点击更改数据目录", "click to change the data folder"],
  ["请先新建课题", "Create a project first"],
  ["请先创建一次实验", "Create an experiment first"],
  ["还没有课题", "No project yet"],
  ["PDF 文档", "PDF document"],
  ["直接生成 PDF 文件，保存位置自选", "Generates a PDF file; choose where to save it"],
  ["Word 文档（.doc）", "Word document (.doc)"],
  ["可直接继续编辑排版，保存位置自选", "Continue editing the layout; choose where to save it"],
  ["Excel 表格（.xls）", "Excel workbook (.xls)"],
  ["实验字段与文件清单，保存位置自选", "Experiment fields and file list; choose where to save it"],
  ["已保存到", "Saved to"],
  ["导出失败", "Export failed"],
  ["导出 PDF", "Export PDF"],
  ["实验记录_", "Lab_Record_"],
  ["数据清单_", "Data_List_"],
  ["由 Pellum Lab 生成", "Generated by Pellum Lab"],
  ["归档文件名", "Archived filename"],
  ["原文件名", "Original filename"],
  ["大小(字节)", "Size (bytes)"],
  ["导入时间", "Imported at"],
  ["字段", "Field"],
  ["值", "Value"],
  ["实验字段", "Experiment fields"],
  ["数据文件清单", "Data file list"],
  ["个文件", "files"],
  ["更新失败", "Update failed"],
  ["安装失败", "Install failed"],
  ["下载失败", "Download failed"],
  ["归档失败", "Archive failed"],
  ["（", " ("],
  [" 个重复已标记）", " duplicates flagged)"],
  ["个重复已标记", "duplicates flagged"],
  ["细胞培养", "Cell culture"],
  ["转染", "Transfection"],
  ["免疫荧光", "Immunofluorescence"],
  ["流式", "Flow cytometry"],
  ["动物实验", "Animal study"],
  ["测序 / 组学", "Sequencing / omics"],
  ["显微成像", "Microscopy"],
  ["克隆 / 酶切", "Cloning / digestion"],
  ["其他 / 自建", "Other / custom"],
  ["样品", "Sample"],
  ["引物", "Primer"],
  ["退火温度", "Annealing temp."],
  ["样品数", "Samples"],
  ["抗体", "Antibody"],
  ["曝光时间", "Exposure"],
  ["细胞系", "Cell line"],
  ["代数", "Passage"],
  ["培养基", "Medium"],
  ["细胞", "Cells"],
  ["质粒", "Plasmid"],
  ["转染试剂", "Transfection reagent"],
  ["样本", "Sample"],
  ["一抗", "Primary Ab"],
  ["二抗", "Secondary Ab"],
  ["上机日期", "Run date"],
  ["标准品", "Standard"],
  ["品系", "Strain"],
  ["组别", "Group"],
  ["给药方案", "Dosing"],
  ["平台", "Platform"],
  ["数据量", "Data size"],
  ["物镜", "Objective"],
  ["通道", "Channel"],
  ["载体", "Vector"],
  ["酶", "Enzyme"],
  ["Pellum 客服", "Pellum Support"],
  ["连接中", "Connecting"],
  ["客服在线", "Online"],
  ["你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。", "Hi, this is Pellum Lab support. Ask us anything about installation, archiving rules or export formats."],
  ["发送失败：", "Failed to send: "],
  ["请重试", "please try again"],
  ["超过 8MB，未发送", " exceeds 8 MB and was not sent"],
];

const { i18n } = loadTranslator({ stored: { 'pellum-lab:lang': 'en' } });
const entries = [...i18n.entries()].map(([zh, en]) => [zh, en]);
const HAN = /\p{Script=Han}/u;

test('holds exactly the interface keys, once each, in order', () => {
  const keys = entries.map(([zh]) => zh);
  assert.equal(keys.length, 334);
  assert.equal(new Set(keys).size, keys.length, 'a key is listed twice');
  assert.deepEqual(keys, GROUPS.flatMap(([, list]) => list));
});

test('every key holds a CJK character, which lets texts without one skip the lookup', () => {
  for (const [zh] of entries) assert.match(zh, /[\u2e80-\uffff]/, zh);
});

test('fixed English values are exact, surrounding spaces included', () => {
  for (const [zh, en] of FIXED) {
    assert.equal(i18n.t(zh), en, `${zh}`);
  }
});

test('every English value is free of Chinese and only "的记录" is empty', () => {
  for (const [zh, en] of entries) {
    assert.doesNotMatch(en, HAN, `${zh} → ${en}`);
    assert.doesNotMatch(en, /[，。：；？！（）「」]/u, `full-width punctuation in ${en}`);
    if (zh !== '的记录') assert.notEqual(en.trim(), '', zh);
  }
});

test('own translations follow the house style', () => {
  const fixed = new Map(FIXED);
  // mirrors the versioned tooltip "New version v… available. Click to view."
  const fullStopAllowed = new Set(['发现新版本，点击查看']);
  for (const [zh, en] of entries) {
    if (fixed.has(zh)) continue;
    const label = `${zh} → ${en}`;
    if (zh.endsWith('。')) assert.ok(en.endsWith('.'), label);
    else if (!fullStopAllowed.has(zh)) assert.ok(!en.endsWith('.'), label);
    if (zh.endsWith('…')) assert.ok(en.endsWith('…'), label);
    if (zh.endsWith('？')) assert.ok(en.endsWith('?'), label);
    assert.ok(!/^[a-z]/.test(en), `sentence case: ${label}`);
    assert.equal(en, en.trim(), `no stray spaces: ${label}`);
  }
});
