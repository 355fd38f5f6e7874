/* Pellum Lab translator: language, theme and the interface dictionary.
 *
 * The interface is written in Chinese. In English this script rewrites the page's text nodes and
 * the placeholder / title / aria-label attributes in place and answers direct translation requests
 * (exports, support chat) through its t. It is a classic script so that it is ready before
 * the page's own scripts run; it publishes no global of its own but leaves itself on the page's
 * entry object, as window.pellumPage.i18n (the page's modules reach it through platform/host.js).
 */
(function (global) {
  'use strict';

  var LANG_KEY = 'pellum-lab:lang';
  var THEME_KEY = 'pellum-lab:theme';
  var ATTRS = ['placeholder', 'title', 'aria-label'];
  var MARK = 'data-noi18n';
  var SKIPPED_PARENTS = { SCRIPT: 1, STYLE: 1, TEXTAREA: 1, INPUT: 1, SELECT: 1, OPTION: 1, CODE: 1, PRE: 1 };
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  // Kept as pairs in source order (grouped by where the text appears) so that a duplicated key
  // is detectable; lookups go through the Map built below.
  var ENTRIES = [
    // General
    ['新建课题', 'New project'],
    ['新建实验', 'New experiment'],
    ['创建课题', 'Create project'],
    ['创建实验', 'Create experiment'],
    ['取消', 'Cancel'],
    ['确定', 'OK'],
    ['关闭', 'Close'],
    ['删除', 'Delete'],
    ['编辑', 'Edit'],
    ['预览', 'Preview'],
    ['记录', 'Record'],
    ['备注', 'Notes'],
    ['备注：', 'Notes: '],
    ['数据文件', 'Data files'],
    ['类型', 'Type'],
    ['日期', 'Date'],
    ['Word 文档', 'Word document'],
    ['Excel 表格', 'Excel workbook'],
    ['选择', 'Select'],
    ['菜单', 'Menu'],
    ['标题', 'Title'],
    ['客服', 'Support'],
    ['手册', 'Manual'],
    ['产品手册', 'User manual'],
    ['联系客服', 'Contact support'],
    ['在线客服', 'Support'],
    ['在线客服暂不可用', 'Support is unavailable right now'],
    ['实验数据管理', 'Experiment data management'],
    ['切换到深色', 'Switch to dark'],
    ['切换到浅色', 'Switch to light'],
    ['切换到英文', 'Switch to English'],
    ['切换到中文', 'Switch to Chinese'],

    // Rail
    ['搜索课题 / 实验 / 文件', 'Search projects / experiments / files'],
    ['我的课题', 'My projects'],
    ['数据存本机浏览器', 'Data stored in this browser'],
    ['导出归档', 'Export archive'],
    ['恢复示例', 'Restore sample'],
    ['恢复示例数据', 'Restore sample data'],
    ['已恢复示例课题', 'Sample project restored'],
    ['当前浏览器的所有课题与文件会被清空并恢复内置示例课题。确定继续吗？',
      'All projects and files in this browser will be cleared and the built-in sample project restored. Continue?'],
    ['请前往官网手动下载', 'Please download it manually from the website'],
    ['请稍后重试', 'Please try again later'],
    ['（点击更改数据目录）', ' (click to change the data folder)'],
    ['没有匹配的课题', 'No matching projects'],

    // Top bar
    ['删除当前课题', 'Delete current project'],
    ['删除课题', 'Delete project'],
    ['实验记录', 'Lab notebook'],
    ['实验记录正文', 'Record body'],

    // Views
    ['实验', 'Experiments'],
    ['全部数据', 'All data'],
    ['已归档容量', 'Archived size'],
    ['最近导入', 'Last import'],
    ['文件', 'File'],
    ['所属实验', 'Experiment'],
    ['大小', 'Size'],
    ['导入', 'Imported'],
    ['全部', 'All'],
    ['图片', 'Images'],
    ['文档', 'Documents'],
    ['表格', 'Sheets'],
    ['原始数据', 'Raw data'],
    ['压缩包', 'Archives'],
    ['其他', 'Other'],
    ['还没有实验', 'No experiments yet'],
    ['从模板建一次实验，然后把数据拖进来。', 'Create an experiment from a template, then drag its data in.'],
    ['把这次实验的数据拖进来', 'Drag this experiment’s data here'],
    ['这个分类下还没有文件', 'No files in this category yet'],
    ['这个课题还没有文件', 'This project has no files yet'],
    ['这个分类下没有文件', 'No files in this category'],
    ['换一个分类看看，或回到「实验」标签，把文件拖进对应实验。', 'Try another category, or go back to the Experiments tab and drag files onto an experiment.'],
    ['没有文件名含搜索词的文件', 'No file names hold the search words'],
    ['搜索词：', 'Searched for:'],
    ['在全部内容中搜索', 'Search everything'],
    // The search of everything
    ['搜索全部', 'Search everything'],
    ['搜索课题、实验、字段、记录与文件内容（字段：标签:值）', 'Search projects, experiments, fields, records and file contents (a field: label:value)'],
    ['全部课题', 'All projects'],
    ['全部类型', 'All types'],
    ['全部文件', 'All files'],
    ['按课题筛选', 'Filter by project'],
    ['按实验类型筛选', 'Filter by experiment type'],
    ['按文件类别筛选', 'Filter by file kind'],
    ['从', 'From'],
    ['到', 'To'],
    ['课题信息', 'Project'],
    ['实验信息', 'Experiment'],
    ['记录正文', 'Record body'],
    ['早期版本', 'Earlier version'],
    ['文件名', 'File name'],
    ['文件内容', 'File contents'],
    ['正在建立搜索索引', 'Building the search index'],
    ['还没有数据目录，无法搜索', 'There is no data folder yet, so there is nothing to search'],
    ['搜索失败：', 'Search failed:'],
    ['回到「实验」标签，把文件拖进对应实验。', 'Go back to the “Experiments” tab and drag the files onto their experiment.'],
    ['导出数据', 'Export data'],
    ['导出 PDF / Word / Excel', 'Export PDF / Word / Excel'],
    ['还没有实验记录。', 'No experiment records yet.'],
    ['负责人', 'Owner'],
    ['创建', 'Created'],
    ['课题目标：', 'Project goal: '],
    ['课题目标 / 假说', 'Project goal / hypothesis'],
    ['数据台账', 'Data ledger'],
    ['审计日志', 'Audit log'],
    ['原始文件按「课题 / 实验类型 / 日期」归档，文件名遵循统一命名规则，可直接引用到论文与汇报材料。',
      'Raw files are archived by “project / experiment type / date” under one naming rule, so they can be cited directly in papers and reports.'],
    ['还没有操作记录。新建实验、编辑记录、恢复版本、归档文件都会记录在这里。',
      'No activity yet. New experiments, record edits, version restores and archived files are all logged here.'],
    ['先建一个课题', 'Create a project first'],
    ['课题是数据归档的第一层，建好后就能按实验往里放数据。',
      'Projects are the first level of the archive. Once you have one, you can add data experiment by experiment.'],
    ['正在检查更新…', 'Checking for updates…'],
    ['包含功能优化与问题修复，建议更新到最新版本。', 'Includes improvements and bug fixes. Updating to the latest version is recommended.'],
    ['稍后提醒', 'Remind me later'],
    ['立即更新', 'Update now'],
    ['正在安装…', 'Installing…'],
    ['正在关闭软件并安装，随后会自动重新打开。', 'Closing the program to install; it will reopen automatically.'],
    ['正在下载…', 'Downloading…'],
    ['下载完成后即可安装，本地数据与归档目录不受影响。',
      'The update installs once the download finishes. Local data and the archive folder are not affected.'],
    ['重试下载', 'Retry download'],
    ['重新安装', 'Reinstall'],
    ['当前已是最新版本', 'You are on the latest version'],
    ['更新过程中会自动关闭并重启软件，本地数据不受影响。',
      'The program closes and restarts automatically during the update. Local data is not affected.'],
    ['下载完成，正在自动安装，软件即将重启…', 'Download complete. Installing automatically, the program will restart soon…'],
    ['正在安装，软件即将自动重启…', 'Installing, the program will restart automatically…'],
    ['发现新版本', 'New version available'],
    ['新版本', 'New version'],
    // Same wording as the versioned tooltip ("发现新版本 v…，点击查看").
    ['发现新版本，点击查看', 'New version available. Click to view.'],
    ['建议更新到最新版本', 'Updating to the latest version is recommended'],
    ['当前版本', 'Current version'],
    // Linux: the package goes to the software installer; the program does not restart itself.
    ['安装包下载并校验后会交给系统的软件安装程序，软件不会自动关闭，本地数据不受影响。', 'The package is verified after the download and handed to the system\'s software installer. The program stays open, and local data is not affected.'],
    ['下载完成并校验后交给系统的软件安装程序，本地数据与归档目录不受影响。', 'Once downloaded and verified, the package goes to the system\'s software installer. Local data and the archive folder are not affected.'],
    ['下载完成并已校验，正在交给系统的软件安装程序…', 'Download complete and verified. Handing the package to the system\'s software installer…'],
    ['正在打开安装程序…', 'Opening the installer…'],
    ['正在把安装包交给系统的软件安装程序…', 'Handing the package to the system\'s software installer…'],
    ['重新打开安装程序', 'Open the installer again'],
    ['此版本没有可校验的 Linux 安装包，请在浏览器中打开官网下载页面获取。', 'This version has no Linux package that can be verified. Get it from the download page in the browser.'],
    ['打开下载页面', 'Open download page'],
    ['正在打开…', 'Opening…'],

    // New-project dialog
    ['课题名称', 'Project name'],
    ['例如：转染条件优化', 'e.g. Transfection optimization'],
    ['课题编号', 'Project code'],
    ['选填', 'Optional'],
    ['一句话写清要验证什么，后续实验记录会自动带上', 'One sentence on what you want to test; later experiment records include it automatically'],
    ['编号用于文件命名前缀，建议组内统一规则。', 'The code prefixes archived file names; agree on one scheme within your group.'],
    ['课题编号已被其他课题使用', 'Another project already uses this code'],
    ['课题编号不能是 . 或 ..，也不能包含 /', 'A project code cannot be . or .. or contain /'],
    ['请填写课题名称', 'Please enter a project name'],
    ['课题已创建', 'Project created'],
    ['已删除课题', 'Project deleted'],

    // New-experiment dialog
    ['实验类型', 'Experiment type'],
    ['实验标题', 'Experiment title'],
    ['默认：类型 · 日期', 'Default: type · date'],
    ['实验日期', 'Experiment date'],
    ['日期格式：', 'Date format: '],
    ['不是有效的日期', 'Not a valid date'],
    ['实验备注 / 方法', 'Notes / methods'],
    ['关键条件、异常情况、下一步计划', 'Key conditions, anomalies, next steps'],
    ['该类型暂无预设字段，可在备注里补充。', 'This type has no preset fields; add details in the notes.'],
    ['实验已创建', 'Experiment created'],

    // Record editor
    ['目的、材料与方法、观察结果、结论、下一步…', 'Aim, materials and methods, observations, conclusions, next steps…'],
    ['保存时自动生成版本快照，可在「历史版本」中查看或回滚。',
      'Each save stores a version snapshot that you can view or roll back to under “Versions”.'],
    ['支持 Markdown：标题、列表、表格、链接和本实验的图片；从表格软件粘贴的区域会变成表格。',
      'Markdown works here: headings, lists, tables, links and this experiment’s images; a range pasted from a spreadsheet becomes a table.'],
    ['格式', 'Formatting'],
    ['小标题', 'Heading'],
    ['粗体 (Ctrl+B)', 'Bold (Ctrl+B)'],
    ['斜体 (Ctrl+I)', 'Italic (Ctrl+I)'],
    ['列表', 'List'],
    ['清单', 'Checklist'],
    ['插入表格', 'Insert table'],
    ['插入链接', 'Insert link'],
    ['插入图片', 'Insert image'],
    ['粗体', 'Bold'],
    ['斜体', 'Italic'],
    ['链接文字', 'Link text'],
    ['列 1', 'Column 1'],
    ['列 2', 'Column 2'],
    ['本实验还没有归档图片，先把图片拖进实验卡片。', 'This experiment has no archived images yet: drag images onto its card first.'],
    ['找不到图片', 'Image not found'],
    ['只能插入本实验的归档图片', 'Only this experiment’s archived images can be shown'],
    ['图片内容不可用', 'Image content not available'],
    ['备注 / 异常', 'Notes / anomalies'],
    ['保存记录', 'Save record'],
    ['内容没有变化', 'Nothing has changed'],
    ['记录已保存', 'Record saved'],
    ['放弃未保存的修改？', 'Discard unsaved changes?'],
    ['继续编辑', 'Keep editing'],
    ['放弃修改', 'Discard'],
    ['历史版本', 'Versions'],
    ['恢复此版本', 'Restore this version'],
    ['还没有历史版本。第一次保存修改后会生成。', 'No versions yet. One is created the first time you save a change.'],
    ['已恢复到', 'Restored the record from'],
    ['的记录', ''],
    ['（空记录）', '(empty record)'],

    // Versions and what changed
    ['编辑课题', 'Edit project'],
    ['保存课题', 'Save project'],
    ['已有文件归档在此编号下，课题编号不能再改', 'Files are archived under this code, so it can no longer be changed'],
    ['已恢复课题信息；已有文件归档在原编号下，编号保持不变', 'Project restored; files are archived under its code, so the code stays as it is'],
    ['查看变化', 'Show changes'],
    ['与上一版本比较', 'Against the version before'],
    ['与当前版本比较', 'Against the current version'],
    ['没有变化', 'No change'],
    ['（空）', '(empty)'],
    ['时间未记录', 'Time not recorded'],
    ['恢复此版本会做以下修改', 'Restoring this version makes these changes'],
    ['当前内容会先保存为一个版本，之后仍可恢复。', 'The current content is kept as a version first and can still be restored.'],
    ['返回', 'Back'],
    ['正文', 'Body'],
    ['课题目标', 'Project goal'],

    // Files
    ['原名', 'Original'],
    ['重复', 'Duplicate'],
    ['已归档', 'Archived'],
    ['文件预览', 'File preview'],
    ['该文件只在归档索引中，未保存内容。', 'This file is only in the archive index; its content was not stored.'],
    ['Office / PDF 文件不做在线预览，可下载后用本地软件打开。',
      'Office / PDF files are not previewed online; download them and open them in a local program.'],
    ['该类型暂不支持在线预览，可下载后用本地软件打开。',
      'This file type cannot be previewed online yet; download it and open it in a local program.'],
    ['Office / PDF 文件不做文本预览，可在文件夹中直接用本地软件打开。',
      'Office / PDF files have no text preview; open them from the folder in a local program.'],
    ['该类型暂不支持在线预览，可在文件夹中直接用本地软件打开。',
      'This file type cannot be previewed yet; open it from the folder in a local program.'],
    ['归入', 'in'],
    ['下载文件', 'Download'],
    ['在文件夹中显示', 'Show in folder'],
    ['已从索引移除，原文件仍保留在数据目录', 'Removed from the index; the original file stays in the data folder'],
    ['已从归档中移除文件', 'File removed from the archive'],
    ['删除实验', 'Delete experiment'],
    ['编辑实验记录', 'Edit experiment record'],
    ['实验已删除', 'Experiment deleted'],
    ['删除文件', 'Delete file'],
    ['归档文件', 'Archive files'],
    ['编辑记录', 'Edit record'],
    ['恢复版本', 'Restore version'],
    ['上一页', 'Previous page'],
    ['下一页', 'Next page'],
    ['无法解码该图片，可在文件夹中直接用本地软件打开。', 'This image could not be decoded; open it from the folder in a local program.'],

    // Dragging
    ['松开即归档到当前实验', 'Release to archive into the current experiment'],
    ['松开即归档到最近一次实验', 'Release to archive into the latest experiment'],
    ['松开即归档到当前课题的最近一次实验', 'Release to archive into the current project’s latest experiment'],
    ['文档 · 图片 · 原始数据 · 压缩包', 'Documents · images · raw data · archives'],

    // Data folder
    ['未选择数据目录', 'No data folder selected'],
    ['点击更改数据目录', 'click to change the data folder'],
    ['请先新建课题', 'Create a project first'],
    ['请先创建一次实验', 'Create an experiment first'],

    // Records in the data folder
    ['记录保存在数据目录中', 'Records are kept in the data folder'],
    ['从历史恢复…', 'Restore from history…'],
    ['从历史恢复', 'Restore from history'],
    ['恢复', 'Restore'],
    ['尚未写入数据目录', 'Not yet written to the data folder'],
    ['已从数据目录载入记录', 'Loaded the records from the data folder'],
    ['数据目录中有较新的记录', 'The data folder holds newer records'],
    ['数据目录中的记录', 'Records in the data folder'],
    ['本机的记录', 'Records on this computer'],
    ['保留本机的记录', 'Keep the records on this computer'],
    ['打开数据目录中的记录', 'Open the records in the data folder'],
    ['另一份会保存为历史版本，可随时从历史恢复。', 'The other copy is kept in the history and can be restored at any time.'],
    ['两份记录都已保留。', 'Both copies are kept.'],
    ['记录冲突', 'Conflicting records'],
    ['稍后', 'Later'],
    ['打开较新的记录', 'Open the newer records'],
    ['该目录中已有记录', 'This folder already holds records'],
    ['该目录中的记录', 'Records in this folder'],
    ['当前记录', 'Current records'],
    ['该目录中已有记录。打开它们，还是把当前记录写到这里？原有记录会先保存为历史版本。', 'This folder already holds records. Open them, or write the current records here? The records there are kept in the history first.'],
    ['写入当前记录', 'Write the current records'],
    ['打开该目录中的记录', 'Open the records in this folder'],
    ['还没有历史版本', 'No history yet'],
    ['已保留', 'Kept'],
    ['无法读取', 'Unreadable'],
    ['冲突副本', 'Conflict copy'],

    // Export
    ['还没有课题', 'No project yet'],
    ['PDF 文档', 'PDF document'],
    ['直接生成 PDF 文件，保存位置自选', 'Generates a PDF file; choose where to save it'],
    ['Word 文档（.doc）', 'Word document (.doc)'],
    ['可直接继续编辑排版，保存位置自选', 'Continue editing the layout; choose where to save it'],
    ['Excel 表格（.xls）', 'Excel workbook (.xls)'],
    ['Excel 工作簿（.xlsx）', 'Excel workbook (.xlsx)'],
    ['实验与文件两张工作表，数字与日期可直接计算', 'Experiments and files on two sheets; numbers and dates ready to calculate'],
    ['Excel 工作簿', 'Excel workbook'],
    ['Pellum Lab 实验记录', 'Pellum Lab Experiment Record'],
    ['Word 文档（.docx）', 'Word document (.docx)'],
    ['标题、表格与图片，可在 Word 中继续编辑', 'Headings, tables and images, to edit further in Word'],
    ['文件数', 'Files'],
    ['实验字段与文件清单，保存位置自选', 'Experiment fields and file list; choose where to save it'],
    ['已保存到', 'Saved to'],
    ['导出失败', 'Export failed'],
    ['导出 PDF', 'Export PDF'],
    ['实验记录_', 'Lab_Record_'],
    ['数据清单_', 'Data_List_'],
    ['由 Pellum Lab 生成', 'Generated by Pellum Lab'],
    ['归档文件名', 'Archived filename'],
    ['原文件名', 'Original filename'],
    ['大小(字节)', 'Size (bytes)'],
    ['导入时间', 'Imported at'],
    ['字段', 'Field'],
    ['值', 'Value'],
    ['实验字段', 'Experiment fields'],
    ['数据文件清单', 'Data file list'],
    ['个文件', 'files'],

    // Exchange (.eln)
    ['导出 .eln', 'Export .eln'],
    ['课题、记录与数据文件，可导入其他电子实验记录本', 'Projects, records and data files, readable by other lab notebooks'],
    ['导出全部课题 .eln', 'Export all projects (.eln)'],
    ['所有课题打包为一个 .eln 文件', 'All projects in one .eln file'],
    ['导入 .eln…', 'Import .eln…'],
    ['ELN 文件', 'ELN file'],
    ['正在导出 .eln…', 'Exporting .eln…'],
    ['正在导入 .eln…', 'Importing .eln…'],
    ['已取消导出', 'Export cancelled'],
    ['已取消导入', 'Import cancelled'],
    ['导入失败', 'Import failed'],
    ['导入课题', 'Import project'],
    ['导入 .eln', 'Import .eln'],
    ['开始导入', 'Import'],
    ['再次导入 .eln', 'Import the .eln again'],
    ['合并', 'Merge'],
    ['保留两份', 'Keep both'],
    ['导入并合并到课题', 'Import merged into project'],

    // Updates and errors
    ['更新失败', 'Update failed'],
    ['安装失败', 'Install failed'],
    ['下载失败', 'Download failed'],
    ['归档失败', 'Archive failed'],
    ['（', ' ('],
    [' 个重复已标记）', ' duplicates flagged)'],
    ['个重复已标记', 'duplicates flagged'],
    ['安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。',
      'The package was handed to the system\'s software installer. Finish the installation there, then reopen Pellum Lab.'],
    ['没有找到软件安装程序，已在文件管理器中显示安装包，请用系统的软件安装工具打开它。',
      'No software installer was found. The package is shown in the file manager; open it with the system\'s software installation tool.'],
    ['此版本没有可校验的 Linux 安装包，已在浏览器中打开官网下载页面',
      'This version has no Linux package that can be verified. The download page was opened in the browser'],

    // Template names
    ['细胞培养', 'Cell culture'],
    ['转染', 'Transfection'],
    ['免疫荧光', 'Immunofluorescence'],
    ['流式', 'Flow cytometry'],
    ['动物实验', 'Animal study'],
    ['测序 / 组学', 'Sequencing / omics'],
    ['显微成像', 'Microscopy'],
    ['克隆 / 酶切', 'Cloning / digestion'],
    ['其他 / 自建', 'Other / custom'],

    // Template field labels
    ['样品', 'Sample'],
    ['引物', 'Primer'],
    ['退火温度', 'Annealing temp.'],
    ['样品数', 'Samples'],
    ['抗体', 'Antibody'],
    ['曝光时间', 'Exposure'],
    ['细胞系', 'Cell line'],
    ['代数', 'Passage'],
    ['培养基', 'Medium'],
    ['细胞', 'Cells'],
    ['质粒', 'Plasmid'],
    ['转染试剂', 'Transfection reagent'],
    ['样本', 'Sample'],
    ['一抗', 'Primary Ab'],
    ['二抗', 'Secondary Ab'],
    ['上机日期', 'Run date'],
    ['标准品', 'Standard'],
    ['品系', 'Strain'],
    ['组别', 'Group'],
    ['给药方案', 'Dosing'],
    ['平台', 'Platform'],
    ['数据量', 'Data size'],
    ['物镜', 'Objective'],
    ['通道', 'Channel'],
    ['载体', 'Vector'],
    ['酶', 'Enzyme'],

    // Support chat
    ['Pellum 客服', 'Pellum Support'],
    ['连接中', 'Connecting'],
    ['客服在线', 'Online'],
    ['客服留言（稍后回复）', 'Leave a message (we’ll reply later)'],
    ['你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。',
      'Hi, this is Pellum Lab support. Ask us anything about installation, archiving rules or export formats.'],
    ['输入消息，Enter 发送', 'Type a message, Enter to send'],
    ['发送', 'Send'],
    ['发送图片或附件', 'Send an image or attachment'],
    ['上传中…', 'Uploading…'],
    ['附件', 'Attachment'],
    ['该消息已撤回', 'This message was withdrawn'],
    ['发送失败', 'Failed to send'],
    ['发送失败：', 'Failed to send: '],
    ['上传失败', 'Upload failed'],
    ['请重试', 'please try again'],
    ['加载失败', 'Failed to load'],
    ['超过 8MB，未发送', ' exceeds 8 MB and was not sent'],
    ['客服回复', 'Support replied'],
    ['查看', 'View'],
    ['新消息', 'New message'],

    // Archive work: progress, cancel, verify
    ['正在归档', 'Archiving'],
    ['正在校验', 'Verifying'],
    ['归档已取消', 'Archiving cancelled'],
    // Files a batch left out, and why
    ['没有可归档的文件', 'No files to archive'],
    ['未归档文件', 'Files not archived'],
    ['未归档', 'Not archived'],
    ['不存在', 'Not found'],
    ['复制前已消失', 'Gone before it was copied'],
    ['不是普通文件', 'Not a regular file'],
    ['指向文件夹的链接，未跟随', 'A link to a folder, not followed'],
    ['路径无效', 'Not a valid path'],
    ['该文件夹已在本批中列出', 'This folder is already in the batch'],
    ['校验已取消', 'Verification cancelled'],
    ['校验归档', 'Verify archive'],
    ['校验归档 · 全部课题', 'Verify archive · all projects'],
    ['校验全部课题', 'Verify all projects'],
    ['完好', 'Intact'],
    ['已改动', 'Changed'],
    ['缺失', 'Missing'],
    ['未记录哈希', 'Not yet hashed'],
    ['未登记', 'Unrecorded'],
    ['没有已归档的文件', 'No archived files'],
    ['记录哈希', 'Record digests'],
    ['复制', 'Copy'],
    ['已复制 SHA-256', 'SHA-256 copied'],
    ['临时文件', 'Temporary file'],
    ['正在写入', 'Being written'],

    // Trash
    ['回收站', 'Trash'],
    ['整个课题', 'Project'],
    ['单个实验', 'Experiment'],
    ['来自', 'From'],
    ['课题也在回收站中', 'Its project is in the trash too'],
    ['原课题已不存在', 'Its project no longer exists'],
    ['回收站是空的。删除的课题和实验会先放在这里，可以随时恢复。', 'The trash is empty. Deleted projects and experiments are kept here and can be restored at any time.'],
    ['清空回收站', 'Empty trash'],
    ['回收站已清空', 'Trash emptied'],
    ['恢复实验', 'Restore experiment'],
    ['恢复课题和实验', 'Restore project and experiment'],
    ['放入当前课题', 'Put into current project'],
    ['原课题已不存在，请先新建一个课题再恢复', 'Its project no longer exists: create a project first, then restore it'],
    ['实验已移入回收站', 'Experiment moved to the trash'],
    ['课题移入回收站', 'Project moved to the trash'],
    ['实验移入回收站', 'Experiment moved to the trash'],
    ['从回收站恢复课题', 'Project restored from the trash'],
    ['从回收站恢复实验', 'Experiment restored from the trash'],

    // Audit trail
    ['全部审计记录', 'Full audit trail'],
    ['全部实验', 'All experiments'],
    ['更早的记录', 'Older entries'],
    ['审计记录中还没有条目。', 'The audit trail has no entries yet.'],
    ['还没有数据目录，审计记录会在选择数据目录后写入。', 'No data folder yet. The audit trail is written there once one is chosen.'],
    ['顺序错乱', 'Out of order'],
    ['不完整', 'Incomplete'],
    ['审计记录：还没有条目', 'Audit trail: no entries yet'],
    ['附录：审计记录', 'Appendix: audit trail'],
    ['审计记录读取失败，PDF 中没有审计记录附录', 'Could not read the audit trail, so the PDF has no audit appendix'],
    ['审计记录读取失败，.eln 中没有审计记录', 'Could not read the audit trail, so the .eln holds none'],

    // Templates
    ['文本', 'Text'],
    ['长文本', 'Long text'],
    ['数值', 'Number'],
    ['选项', 'Choice'],
    ['是 / 否', 'Yes / no'],
    ['分子', 'Molecular'],
    ['蛋白', 'Protein'],
    ['动物', 'Animal'],
    ['成像', 'Imaging'],
    ['组学', 'Omics'],
    ['是', 'Yes'],
    ['否', 'No'],
    ['请填写模板名称', 'Enter a template name'],
    ['请填写模板编号', 'Enter a template code'],
    ['模板编号不能用作文件夹名', 'That template code cannot be a folder name'],
    ['模板编号已被其他模板使用', 'Another template already uses this code'],
    ['每个字段都要有名称', 'Every field needs a name'],
    ['内置', 'Built-in'],
    ['字段表 CSV', 'Field table CSV'],
    ['字段表 .xlsx', 'Field table .xlsx'],
    ['导出', 'Export'],
    ['导入模板', 'Import templates'],
    ['导出全部模板', 'Export all templates'],
    ['新建模板', 'New template'],
    ['实验模板', 'Templates'],
    ['单位', 'Unit'],
    ['最小值', 'Minimum'],
    ['最大值', 'Maximum'],
    ['选项（每行一项）', 'Options (one per line)'],
    ['字段名称', 'Field name'],
    ['默认值', 'Default'],
    ['必填', 'Required'],
    ['上移', 'Move up'],
    ['移除', 'Remove'],
    ['一个词：字母、数字或 -，用于归档文件名', 'One word: letters, digits or -, used in archive file names'],
    ['已有实验用此模板，模板编号不能再改', 'Experiments use this template: its code can no longer change'],
    ['内置模板不能修改，可复制为新模板后再改。', 'Built-in templates cannot be changed; duplicate one into a new template and change that.'],
    ['模板名称', 'Template name'],
    ['模板编号', 'Template code'],
    ['类别', 'Category'],
    ['记录模板（新实验的记录正文）', 'Record template (the record text a new experiment starts with)'],
    ['目的、材料、步骤……', 'Aim, materials, steps…'],
    ['添加字段', 'Add field'],
    ['还没有字段', 'No fields yet'],
    ['内置模板', 'Built-in template'],
    ['编辑模板', 'Edit template'],
    ['复制为新模板', 'Duplicate as new template'],
    ['删除模板', 'Delete template'],
    ['保存模板', 'Save template'],
    ['模板已删除', 'Template deleted'],
    ['管理模板…', 'Manage templates…'],
    ['模板字段表（CSV / .xlsx）', 'Template field table (CSV / .xlsx)'],
    ['某一模板的全部实验，每个字段一列', 'Every experiment of one template, one column per field'],
    ['导出模板字段表', 'Export a template field table'],
    ['改名导入', 'Import renamed'],
    ['替换现有模板', 'Replace the existing template'],
    ['跳过', 'Skip'],
    ['模板编号已存在', 'Template code exists'],
    ['字段表_', 'Field_table_'],
    ['CSV 表格', 'CSV table'],
    ['模板', 'Template'],
    ['实验模板_', 'Templates_'],
    ['模板文件', 'Template file'],
    ['字段表', 'Fields'],
    ['不是有效的 JSON 文件', 'Not a valid JSON file'],
    ['不是实验模板文件', 'Not a template file'],
    ['文件中没有模板', 'The file holds no template'],
    ['模板过多', 'Too many templates'],
    ['不是对象', 'Not an object'],
    ['含有未知的项', 'Holds an unknown member'],
    ['缺少名称', 'Has no name'],
    ['类型无效', 'Invalid kind'],
    ['id 无效', 'Invalid ID'],
    ['必填项无效', 'Invalid required flag'],
    ['默认值无效', 'Invalid default'],
    ['单位无效', 'Invalid unit'],
    ['范围无效', 'Invalid range'],
    ['选项无效', 'Invalid options'],
    ['编号无效', 'Invalid code'],
    ['类别或记录模板无效', 'Invalid category or record template'],
    ['字段列表无效', 'Invalid field list'],
    ['名称重复', 'Duplicate name'],

    // Signatures, witnesses and addenda
    ['签名并锁定', 'Sign and lock'],
    ['导出签名包', 'Export signature bundle'],
    ['见证签名', 'Witness'],
    ['签名补记', 'Sign addendum'],
    ['签名', 'Signed'],
    ['见证', 'Witnessed'],
    ['补记', 'Addendum'],
    ['已锁定', 'Locked'],
    ['添加补记', 'Add addendum'],
    ['补记内容', 'Addendum'],
    ['补记已添加', 'Addendum added'],
    ['补记已签名', 'Addendum signed'],
    ['已见证签名', 'Witnessed'],
    ['已签名并锁定', 'Signed and locked'],
    ['实验记录（已签名）', 'Experiment record (signed)'],
    ['这条记录已签名并锁定，不能再修改；要补充内容，请添加补记', 'This record is signed and locked: it takes no more edits. To add to it, write an addendum'],
    ['签名这条补记：', 'Sign this addendum:'],
    ['见证签名：确认这条记录现在的内容', 'Witness: confirm this record as it stands now'],
    ['签名后记录锁定，不能再修改；之后的内容请写成补记', 'Once signed, the record is locked; whatever comes later goes into an addendum'],
    ['签名人', 'Signed by'],
    ['签名口令', 'Signing passphrase'],
    ['签名人姓名', 'Your name as signer'],
    ['签名口令（至少 8 个字符）', 'Signing passphrase (at least 8 characters)'],
    ['再输一次口令', 'Passphrase again'],
    ['第一次签名：为你生成签名密钥，用口令加密保存在本机；公钥会放进数据目录，供共用这个目录的同事核验。口令不会被保存，忘记后无法找回。',
      'Your first signature: a signing key is made for you and kept on this computer, encrypted under your passphrase; its public key goes into the data folder, where colleagues who share the folder check signatures. The passphrase is not kept anywhere: forgotten, it cannot be recovered.'],
    ['请输入签名口令', 'Enter your signing passphrase'],
    ['请填写签名人姓名', 'Enter your name'],
    ['口令至少 8 个字符', 'The passphrase needs at least 8 characters'],
    ['两次输入的口令不一样', 'The two passphrases differ'],
    ['口令不对，没有签名', 'Wrong passphrase: nothing was signed'],
    ['签名需要桌面程序', 'Signing needs the desktop program'],
    ['签名前请先选定数据目录', 'Choose a data folder before signing'],
    ['你已经签过这条记录', 'You have already signed this record'],
    ['签名之后被改动', 'Changed after signing'],
    ['签名不符', 'Signature does not match'],
    ['公钥没有公布', 'Public key not published'],
    ['签名无法读取', 'Signature unreadable'],
    ['改动的部分：', 'Changed:'],
    ['（补记）', '(addendum)'],
    ['时间戳不符', 'Time stamp does not hold'],
    ['时间戳待获取', 'Time stamp pending'],
    ['可信时间戳', 'Trusted time stamp'],
    ['附录：签名', 'Appendix: signatures'],
    ['密钥', 'Key'],
    ['时间戳服务', 'Timestamp authority'],
    ['时间戳服务地址', 'Timestamp authority address'],
    ['信任的时间戳证书（PEM 文件）', 'Trusted timestamp certificates (PEM file)'],
    ['不使用时间戳', 'No time stamps'],
    ['保存', 'Save'],
    ['已停用时间戳服务', 'Time stamps turned off'],
    ['已保存时间戳服务', 'Timestamp authority saved'],
    ['请填写以 http:// 或 https:// 开头的地址和证书文件', 'Enter an address starting with http:// or https:// and the certificates file'],
    ['设置时间戳服务后，每个签名都会向它申请 RFC 3161 可信时间戳；离线时先保留签名，稍后再申请。',
      'With a timestamp authority set, every signature gets an RFC 3161 trusted time stamp from it; offline, the signature is kept and the stamp asked for later.']
  ];

  var DICT = new Map(ENTRIES);

  // Every key and every rule below contains a Han character or CJK / full-width punctuation, so
  // a text without any (an already translated one, a number, a path) can skip every rule;
  // after the first pass that is nearly every text node of an English page.
  var CJK = /[\u2e80-\uffff]/;

  // The host's failure texts name the failed step in Chinese and end with the system's own
  // reason, which is kept as it is. Whole texts first, then the steps that carry a reason (the
  // reason may itself begin with a host step, as in "下载失败：服务器返回 HTTP 404").
  var HOST_TEXTS = new Map([
    ['返回内容缺少版本号', 'The reply has no version number'],
    ['没有可用的更新信息，请重新检测', 'No update information; check for updates again'],
    ['已有更新正在下载，请等待其完成', 'An update is already downloading; wait for it to finish'],
    ['安装包尚未下载完成', 'The installer has not finished downloading'],
    ['安装包已不存在，请重新下载', 'The installer is gone; download it again'],
    ['无法启动安装程序', 'Could not start the installer'],
    ['无法自动启动安装程序，请前往官网手动下载最新版本。',
      'Could not start the installer automatically. Please download the latest version from the website.'],
    ['无法创建 HTTP 客户端', 'Could not create the HTTP client'],
    ['服务器没有返回响应', 'The server sent no response'],
    ['重定向地址无效', 'Invalid redirect address'],
    ['安装包校验失败', 'the installer failed its checksum'],
    ['安装包超过大小上限', 'the installer exceeds the size limit'],
    ['收到的内容超过声明的长度', 'more was received than announced'],
    ['版本信息超过 1 MiB', 'the version document exceeds 1 MiB'],
    ['未找到可用中文字体（simhei.ttf）', 'No usable Chinese font found (simhei.ttf)'],
    ['内部错误', 'Internal error'],
    ['已停止建立搜索索引', 'Building the search index was stopped'],
    ['无法打开搜索索引', 'Could not open the search index'],
    ['搜索索引已损坏', 'the search index is damaged'],
    ['搜索索引属于另一版本', 'the search index belongs to another version'],
    ['文件名为空', 'The file name is empty'],
    ['路径中含有空字符', 'The path contains a NUL character'],
    ['不是普通文件', 'Not a regular file'],
    ['归档日志超过 256 MiB', 'the archive journal exceeds 256 MiB'],
    ['归档日志的批次编号与文件名不符', 'the archive journal’s batch id differs from its file name'],
    ['归档日志的批次编号无效', 'the archive journal’s batch id is invalid'],
    ['归档日志正由另一个程序使用', 'the archive journal is in use by another program'],
    ['批次编号无效', 'the batch id is invalid'],
    ['日志未打开', 'the journal is not open'],
    ['不是有效的工作区记录', 'not a valid workspace record'],
    ['不是有效的工作区文档', 'not a valid workspace document'],
    ['记录不完整', 'the record is incomplete'],
    ['记录的计数无效', 'the record’s counter is invalid'],
    ['数据目录已不存在', 'the data folder no longer exists'],
    ['写入者标识无效', 'invalid writer id'],
    ['没有数据目录', 'no data folder'],
    ['名称无效', 'invalid name'],
    ['文件不存在', 'the file does not exist'],
    ['无法导入：ro-crate-metadata.json 不是有效的 RO-Crate 元数据', 'Cannot import: ro-crate-metadata.json is not valid RO-Crate metadata'],
    ['主目录的路径不是有效的 UTF-8 文本，请选择数据目录', 'the home folder’s path is not valid UTF-8 text; choose a data folder'],
    ['找不到当前用户的主目录，请选择数据目录', 'the current user has no home folder; choose a data folder'],
    ['不是有效的 .eln（ZIP）文件', 'not a valid .eln (ZIP) file'],
    ['数据目录不存在', 'the data folder does not exist'],
    ['审计日志需要数据目录的绝对路径', 'the audit trail needs the data folder’s absolute path'],
    ['文件在读取时变短了', 'the file became shorter while it was read'],
    ['内容总量超过上限', 'the content exceeds the size limit'],
    ['顶层文件夹中没有 ro-crate-metadata.json', 'the top folder holds no ro-crate-metadata.json'],
    ['ro-crate-metadata.json 过大', 'ro-crate-metadata.json is too large'],
    ['ro-crate-metadata.json 不是有效的 RO-Crate 元数据', 'ro-crate-metadata.json is not valid RO-Crate metadata']
  ]);
  var HOST_STEPS = [
    [/^网络请求失败：([\s\S]*)$/, 'Network request failed: '],
    [/^返回内容解析失败：([\s\S]*)$/, 'Could not read the server’s reply: '],
    [/^下载失败：([\s\S]*)$/, 'Download failed: '],
    [/^创建目录失败：([\s\S]*)$/, 'Could not create the folder: '],
    [/^写入文件失败：([\s\S]*)$/, 'Could not write the file: '],
    [/^写入 PDF 失败：([\s\S]*)$/, 'Could not write the PDF: '],
    [/^写入 Excel 失败：([\s\S]*)$/, 'Could not write the workbook: '],
    [/^写入归档日志失败：([\s\S]*)$/, 'Could not write the archive journal: '],
    [/^打开审计日志失败：([\s\S]*)$/, 'Could not open the audit trail: '],
    [/^读取审计日志失败：([\s\S]*)$/, 'Could not read the audit trail: '],
    [/^写入审计日志失败：([\s\S]*)$/, 'Could not write the audit trail: '],
    [/^锁定审计日志失败：([\s\S]*)$/, 'Could not lock the audit trail: '],
    [/^字体解析失败：([\s\S]*)$/, 'Could not read the font: '],
    [/^内部错误：([\s\S]*)$/, 'Internal error: '],
    [/^搜索索引出错：([\s\S]*)$/, 'Search index error: '],
    [/^无法建立搜索索引：([\s\S]*)$/, 'Could not make the search index: '],
    [/^无法创建搜索索引的目录：([\s\S]*)$/, 'Could not create the search index’s folder: '],
    [/^文件名必须是相对路径：([\s\S]*)$/, 'The file name must be a relative path: '],
    [/^文件名不能包含“\.\.”：([\s\S]*)$/, 'The file name must not contain "..": '],
    [/^文件名必须指向一个文件：([\s\S]*)$/, 'The file name must name a file: '],
    [/^文件名指向目录之外：([\s\S]*)$/, 'The file name points outside the folder: '],
    [/^读取记录失败：([\s\S]*)$/, 'Could not read the records: '],
    [/^写入记录失败：([\s\S]*)$/, 'Could not write the records: '],
    [/^保存历史版本失败：([\s\S]*)$/, 'Could not keep the earlier copy: '],
    [/^读取历史版本失败：([\s\S]*)$/, 'Could not read the earlier copy: '],
    [/^不是有效的工作区记录：([\s\S]*)$/, 'not a valid workspace record: '],
    [/^不是有效的工作区文档：([\s\S]*)$/, 'not a valid workspace document: '],
    [/^无法导入：ro-crate-metadata\.json 不是有效的 RO-Crate 元数据：([\s\S]*)$/,
      'Cannot import: ro-crate-metadata.json is not valid RO-Crate metadata: '],
    [/^不是 JSON：([\s\S]*)$/, 'not JSON: '],
    [/^无法导入：([\s\S]*)$/, 'Cannot import: '],
    [/^没有默认数据目录：([\s\S]*)$/, 'No default data folder: ']
  ];
  var HOST_FORMS = [
    [/^服务器返回 HTTP (\d+)$/, 'The server answered HTTP $1'],
    [/^第 (\d+) 个模板的第 (\d+) 个字段：([\s\S]+)$/, function (m) { return 'Template ' + m[1] + ', field ' + m[2] + ': ' + hostText(m[3]); }],
    [/^第 (\d+) 个模板：([\s\S]+)$/, function (m) { return 'Template ' + m[1] + ': ' + hostText(m[2]); }],
    [/^不支持的模板文件版本：([\s\S]*)$/, 'Template file version $1 is not supported'],
    [/^文件中的模板编号重复：([\s\S]*)$/, 'The file holds the template code $1 twice'],
    [/^复制 ([\s\S]+?) 失败：([\s\S]*)$/, function (m) { return 'Could not copy ' + m[1] + ': ' + hostText(m[2]); }],
    [/^拒绝访问非 HTTPS 地址 ([\s\S]*)$/, 'Refused an address without HTTPS: $1'],
    [/^(\S+) 的值 "([\s\S]*)" 不是单个目录名$/, 'the value "$2" of $1 is not a single folder name'],
    [/^([\s\S]+) 不是当前用户自己的目录$/, '$1 is not a folder of the current user'],
    [/^归档日志第 (\d+) 行不是 JSON：([\s\S]*)$/, 'line $1 of the archive journal is not JSON: $2'],
    [/^归档日志第 (\d+) 行的 (\S+) 无效$/, 'line $1 of the archive journal has an invalid $2'],
    [/^归档日志第 (\d+) 行的种类 "([\s\S]*)" 不应出现在此$/, 'line $1 of the archive journal: the kind "$2" does not belong there'],
    [/^归档日志第 (\d+) 行嵌套过深$/, 'line $1 of the archive journal is nested too deeply'],
    [/^归档日志的格式 (\S+) 不受支持$/, 'archive journal format $1 is not supported'],
    [/^数组和对象嵌套超过 (\d+) 层$/, 'arrays and objects nested deeper than $1 levels'],
    [/^数据目录不是绝对路径：([\s\S]*)$/, 'the data folder is not an absolute path: $1'],
    [/^压缩比异常（疑似压缩炸弹）：(\S+ \S+) 的压缩数据解压后共 (\S+ \S+)$/,
      'unusual compression ratio (suspected zip bomb): $1 of compressed data expands to $2'],
    [/^压缩比异常（疑似压缩炸弹）：(\S+ \S+) 的文件解压后共 (\S+ \S+)$/,
      'unusual compression ratio (suspected zip bomb): a file of $1 expands to $2'],
    [/^压缩比异常（疑似压缩炸弹）：([\s\S]+)$/, 'unusual compression ratio (suspected zip bomb): $1'],
    [/^导入需要 (\S+ \S+) 可用空间（文件共 (\S+ \S+)，先解出校验再归档），数据目录所在的磁盘只有 (\S+ \S+) 可用$/,
      'the import needs $1 of free space ($2 of files, taken out and checked before they are archived); the disk of the data folder has only $3 free'],
    [/^条目数超过上限 (\d+)$/, 'more entries than the limit of $1'],
    [/^无法读取第 (\d+) 个条目$/, 'entry $1 cannot be read'],
    [/^包含符号链接：([\s\S]+)$/, 'holds a symbolic link: $1'],
    [/^包含特殊文件：([\s\S]+)$/, 'holds a special file: $1'],
    [/^包含加密条目：([\s\S]+)$/, 'holds an encrypted entry: $1'],
    [/^包含绝对路径：([\s\S]+)$/, 'holds an absolute path: $1'],
    [/^包含不安全的路径：([\s\S]+)$/, 'holds an unsafe path: $1'],
    [/^条目重名：([\s\S]+)$/, 'two entries share the name $1'],
    [/^条目不在唯一的顶层文件夹内：([\s\S]+)$/, 'an entry lies outside the one top folder: $1'],
    [/^目录条目带有内容：([\s\S]+)$/, 'a folder entry has content: $1'],
    [/^([\s\S]+) 的内容比声明的大小更大$/, '$1 holds more than its declared size'],
    [/^([\s\S]+) 的内容比声明的大小更小$/, '$1 holds less than its declared size'],
    // What the desktop could not open: the address or path, then the desktop's own reason.
    [/^无法在浏览器中打开 ([\s\S]+?)：([\s\S]*)$/, 'Could not open $1 in a browser: $2'],
    [/^无法在文件管理器中显示 ([\s\S]+?)：([\s\S]*)$/, 'Could not show $1 in the file manager: $2'],
    [/^无法打开文件夹 ([\s\S]+?)：([\s\S]*)$/, 'Could not open the folder $1: $2']
  ];

  // A host failure text in English: the steps translated, the system's reason unchanged.
  function hostText(text) {
    var s = String(text);
    if (!CJK.test(s)) return s;
    if (HOST_TEXTS.has(s)) return HOST_TEXTS.get(s);
    // The page's own stand-in where the host gave no reason ("更新失败：请稍后重试").
    if (DICT.has(s)) return DICT.get(s);
    for (var i = 0; i < HOST_STEPS.length; i++) {
      var m = HOST_STEPS[i][0].exec(s);
      if (m) return HOST_STEPS[i][1] + hostText(m[1]);
    }
    for (var j = 0; j < HOST_FORMS.length; j++) {
      var f = HOST_FORMS[j][0].exec(s);
      if (!f) continue;
      var rep = HOST_FORMS[j][1];
      return typeof rep === 'function' ? rep(f) : expand(rep, f);
    }
    return s;
  }

  // The page's own prefix before a host failure text ("更新失败：网络请求失败：…").
  function failure(prefix) {
    return function (m) { return prefix + hostText(m[1]); };
  }

  // Texts with variable parts. Order matters: the first match wins, so the longer forms of a
  // family ("已归档 n 个文件 · x（k 个重复已标记）") come before their shorter prefixes.
  var RULES = [
    [/^(\d+) 实验 · (\d+) 文件$/, '$1 {1:experiment|experiments} · $2 {2:file|files}'],
    [/^· 更新于 (.+)$/, '· Updated $1'],
    [/^· 创建 (.+)$/, '· Created $1'],
    [/^· 负责人 (.+)$/, '· Owner $1'],
    [/^· 实验 (\d+) 次$/, '· $1 {1:experiment|experiments}'],
    [/^· 归入 (.+)$/, '· in $1'],
    [/^原名 (.+) · 归入 (.+)$/, 'Original: $1 · in $2'],
    [/^(.+)（点击更改数据目录）$/, '$1 (click to change the data folder)'],
    [/^实验 (\d+) 次$/, '$1 {1:experiment|experiments}'],
    [/^(\d+) 个文件$/, '$1 {1:file|files}'],
    [/^(\d+) 个数据文件$/, '$1 data {1:file|files}'],
    [/^(\d+) 次实验$/, '$1 {1:experiment|experiments}'],
    [/^(\d+) 条$/, '$1 {1:entry|entries}'],
    [/^(\d+) 个重复已标记$/, '$1 {1:duplicate|duplicates} flagged'],
    [/^历史版本 (\d+)$/, 'Versions $1'],
    [/^历史版本 · (.+)$/, 'Versions · $1'],
    [/^历史版本（(\d+)）$/, 'Versions ($1)'],
    [/^课题已保存 · 历史版本 (\d+)$/, 'Project saved · $1 {1:version|versions}'],
    [/^更早的版本（还有 (\d+) 个）$/, 'Earlier versions ($1 more)'],
    [/^负责人 (.+)$/, 'Owner $1'],
    [/^创建 (.+)$/, 'Created $1'],
    [/^更新于 (.+)$/, 'Updated $1'],
    [/^原名 (.+)$/, 'Original: $1'],
    [/^课题目标：(.+)$/, 'Project goal: $1'],
    [/^备注：(.+)$/, 'Notes: $1'],
    [/^归入 (.+)$/, 'in $1'],
    [/^已删除课题 · (.+)$/, 'Project deleted · $1'],
    [/^课题已创建 · (.+)$/, 'Project created · $1'],
    [/^实验已创建 · (.+)$/, 'Experiment created · $1'],
    [/^记录已保存 · 历史版本 (\d+)$/, 'Record saved · $1 {1:version|versions}'],
    [/^已恢复到 (.+) 的记录$/, 'Restored the record from $1'],
    [/^已保存到 (.+)$/, 'Saved to $1'],
    [/^已导出签名包到 (.+)$/, 'Signature bundle exported to $1'],
    [/^导出签名包失败：([\s\S]+)$/, failure('Could not export the signature bundle: ')],
    [/^导出失败：([\s\S]+)$/, failure('Export failed: ')],
    [/^归档失败：([\s\S]+)$/, failure('Archive failed: ')],
    [/^校验失败：([\s\S]+)$/, failure('Verify failed: ')],
    [/^（(\d+) 个文件）$/, '($1 {1:file|files})'],
    [/^签名完好（(\d+) 个）$/, 'Signatures intact ($1)'],
    [/^签名有问题（(\d+) \/ (\d+)）$/, 'Signatures with problems ($1 of $2)'],
    [/^签名失败：([\s\S]+)$/, 'Signing failed: $1'],
    [/^无法读取签名密钥：([\s\S]+)$/, 'Could not read the signing key: $1'],
    [/^读取审计记录失败：([\s\S]+)$/, failure('Could not read the audit trail: ')],
    [/^共 (\d+) 条$/, '$1 {1:entry|entries} in all'],
    [/^审计记录完好（(\d+) 条）$/, 'Audit trail intact ($1 {1:entry|entries})'],
    [/^审计记录无法读取：([\s\S]+)$/, failure('The audit trail cannot be read: ')],
    [/^审计记录第 (\d+) 行已改动$/, 'Audit trail line $1 was changed'],
    [/^审计记录第 (\d+) 行缺失$/, 'Audit trail line $1 is missing'],
    [/^审计记录第 (\d+) 行顺序错乱$/, 'Audit trail line $1 is out of order'],
    [/^审计记录第 (\d+) 行不完整$/, 'Audit trail line $1 is incomplete'],
    [/^记录哈希（(\d+)）$/, 'Record digests ($1)'],
    [/^已记录 (\d+) 个文件的哈希$/, 'Digests recorded for $1 {1:file|files}'],
    [/^「(.+)」须是数值$/, '“$1” must be a number'],
    [/^「(.+)」不能小于 (.+)$/, '“$1” cannot be less than $2'],
    [/^「(.+)」不能大于 (.+)$/, '“$1” cannot be more than $2'],
    [/^「(.+)」不是有效的日期$/, '“$1” is not a valid date'],
    [/^「(.+)」须是列表中的一项$/, '“$1” must be one of the list'],
    [/^「(.+)」须是“是”或“否”$/, '“$1” must be yes or no'],
    [/^请填写必填字段：(.+)$/, 'Fill in the required fields: $1'],
    [/^请填写「(.+)」$/, 'Fill in “$1”'],
    [/^模板编号须是一个词（字母、数字或 -，不超过 (\d+) 个字符）$/, 'The template code must be one word (letters, digits or -, at most $1 characters)'],
    [/^字段名称重复：(.+)$/, 'Two fields are named $1'],
    [/^「(.+)」须列出至少一个选项$/, '“$1” needs at least one option'],
    [/^「(.+)」的最小值大于最大值$/, 'The minimum of “$1” is more than its maximum'],
    [/^默认值：「(.+)」须是数值$/, 'Default: “$1” must be a number'],
    [/^默认值：「(.+)」(?:不能小于|不能大于|不是有效的日期|须是列表中的一项|须是“是”或“否”).*$/, 'Default: the default of “$1” does not fit the field'],
    [/^(\d+) 个字段$/, '$1 {1:field|fields}'],
    [/^模板已保存 · (.+)$/, 'Template saved · $1'],
    [/^已导入 (\d+) 个模板$/, 'Imported $1 {1:template|templates}'],
    [/^未导入：(.+)$/, 'Not imported: $1'],
    [/^模板「(.+)」的编号 (.+) 已被「(.+)」使用。$/, 'The code $2 of the template “$1” is used by “$3”.'],
    [/^(.+) 副本$/, '$1 copy'],
    [/^导入失败：([\s\S]+)$/, failure('Import failed: ')],
    [/^已导入 (\d+) 个实验、(\d+) 个文件$/, 'Imported $1 {1:experiment|experiments} and $2 {2:file|files}'],
    [/^将从 \.eln 中导入 (\d+) 个文件，共 (.+)。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？$/,
      'This imports $1 {1:file|files} from the .eln, $2 in all. While it runs, the disk needs up to as much again as temporary space. Import them?'],
    [/^清除临时文件（(\d+)）$/, 'Remove temporary files ($1)'],
    [/^中断的归档、导入或下载留下的临时文件：(\d+) 个，共 (.+)$/,
      'Temporary files left by an interrupted archiving, import or download: $1, $2 in all'],
    [/^已清除中断操作留下的 (\d+) 个临时文件（(.+)）$/, 'Removed $1 temporary {1:file|files} left by interrupted work ($2)'],
    [/^工作区中已有从这个文件导入的课题：(.+)。合并到已有课题（已有的文件不再复制），还是保留两份？$/,
      'The workspace already holds what was imported from this file: $1. Merge into it (files it holds are not copied again), or keep both?'],
    [/^\.eln 许可（默认 (.+)）：$/, '.eln licence (default $1):'],
    [/^(\d+) 个文件只有链接，未下载：(.+)$/, '$1 {1:file is|files are} only a link and {1:was|were} not downloaded: $2'],
    [/^(\d+) 个实验没有日期，按 \.eln 的日期 (\S+)归档，请核对：(.+)$/, '$1 {1:experiment has|experiments have} no date and {1:was|were} filed under the .eln\'s date $2; please check: $3'],
    [/^(\d+) 个实验没有日期，按今天归档，请核对：(.+)$/, '$1 {1:experiment has|experiments have} no date and {1:was|were} filed under today; please check: $2'],
    [/^没有新的内容：(\d+) 个文件已在课题中$/, 'Nothing new: $1 {1:file is|files are} already in the project'],
    [/^(\d+) 个文件已在课题中，未再复制$/, '$1 {1:file was|files were} already in the project and not copied again'],
    [/^(\d+) 个文件没有内容，未写入 \.eln$/, '$1 {1:file has|files have} no content and {1:was|were} left out of the .eln'],
    [/^更新失败：([\s\S]+)$/, failure('Update failed: ')],
    [/^安装失败：([\s\S]+)$/, failure('Install failed: ')],
    [/^下载失败：([\s\S]+)$/, failure('Download failed: ')],
    [/^发送失败：(.+)$/, 'Failed to send: $1'],
    [/^数据目录已切换到 (.+)$/, 'Data folder changed to $1'],
    [/^上次写入数据目录：(.+)$/, 'Last written to the data folder: $1'],
    [/^记录未能写入数据目录：([\s\S]+)$/, failure('The records could not be written to the data folder: ')],
    [/^记录未能从数据目录读取：([\s\S]+)$/, failure('The records could not be read from the data folder: ')],
    [/^数据目录中的记录无法读取，已另存为 (\S+)，并以本机的记录替换：([\s\S]+)$/, function (m) {
      return 'The records in the data folder could not be read; they were kept as ' + m[1]
        + ' and replaced by the records of this computer: ' + hostText(m[2]);
    }],
    [/^数据目录中的记录无法读取，已以本机的记录替换：([\s\S]+)$/,
      failure('The records in the data folder could not be read and were replaced by the records of this computer: ')],
    [/^数据目录中的记录有 (\d+) 项无法读取，已略过；原文件保留在历史版本中$/,
      '$1 entries of the records in the data folder could not be read and were left out; the original file is kept in the history'],
    [/^本机的记录有 (\d+) 项无法读取，已略过；原记录已保留在数据目录的历史版本中$/,
      '$1 entries of the records on this computer could not be read and were left out; the records as they were are kept in the history of the data folder'],
    [/^本机的记录有 (\d+) 项无法读取，已略过$/, '$1 entries of the records on this computer could not be read and were left out'],
    [/^该历史版本有 (\d+) 项无法读取，已略过$/, '$1 entries of this earlier copy could not be read and were left out'],
    [/^数据目录 (.+) 已不存在：记录没有写入，其中已归档的 (\d+) 个文件也找不到了。请连接它所在的磁盘，或重新选择数据目录。$/,
      'The data folder $1 no longer exists: the records were not written, and the $2 files archived in it cannot be found either. Connect the disk it is on, or choose the data folder again.'],
    [/^数据目录 (.+) 已不存在：记录没有写入。请连接它所在的磁盘，或重新选择数据目录。$/,
      'The data folder $1 no longer exists: the records were not written. Connect the disk it is on, or choose the data folder again.'],
    [/^已载入 (.+) 保存的较新记录$/, 'Loaded the newer records saved by $1'],
    [/^(\d+) 个课题 · (\d+) 个文件$/, '$1 {1:project|projects} · $2 {2:file|files}'],
    [/^数据目录中的记录已被 (.+) 更新；本机（(.+)）的记录已另存为 (.+)$/, 'The records in the data folder were updated by $1; the records of this computer ($2) were saved as $3'],
    [/^另一个程序正在写入数据目录中的记录，等待超时；本机（(.+)）的记录已另存为 (.+)$/,
      'Another program was writing the records in the data folder and did not finish in time; the records of this computer ($1) were saved as $2'],
    [/^从历史恢复失败：([\s\S]+)$/, failure('Restore from history failed: ')],
    [/^恢复到 (.+) 的记录？当前记录会先保存为历史版本。$/, 'Restore the records of $1? The current records are kept in the history first.'],
    [/^已从历史恢复 (.+) 的记录$/, 'Restored the records of $1 from history'],
    [/^已归档 (\d+) 个文件 · (.+)（(\d+) 个重复已标记）$/, 'Archived $1 {1:file|files} · $2 ($3 {3:duplicate|duplicates} flagged)'],
    [/^已归档 (\d+) 个文件 · (.+)$/, 'Archived $1 {1:file|files} · $2'],
    [/^已归档 (\d+) 个文件$/, 'Archived $1 {1:file|files}'],
    [/^已归档 (\d+) 个文件（(\d+) 个重复已标记）$/, 'Archived $1 {1:file|files} ($2 {2:duplicate|duplicates} flagged)'],
    [/^已归档 (\d+) 个文件(?:（(\d+) 个重复已标记）)?，(\d+) 个未归档(?:，另有 (\d+) 个见审计记录)?$/, function (m) {
      return expand('Archived $1 {1:file|files}', m) + (m[2] ? expand(' ($2 {2:duplicate|duplicates} flagged)', m) : '')
        + expand('; $3 not archived', m) + (m[4] ? expand(', $4 more listed in the audit log', m) : '');
    }],
    [/^文件夹层级超过 (\d+) 层$/, 'Folders nested deeper than $1 levels'],
    [/^已恢复上次中断的归档：(\d+) 个文件 → (.+)$/, 'Recovered the interrupted archiving: $1 {1:file|files} → $2'],
    [/^上次中断的归档中有 (\d+) 个文件已被改动，未记录：(.+)$/,
      '$1 {1:file|files} of the interrupted archiving {1:has|have} changed since and {1:was|were} not recorded: $2'],
    [/^上次中断的归档所属的实验已不存在，(\d+) 个文件未记录：(.+)$/,
      'The experiment of the interrupted archiving no longer exists; $1 {1:file was|files were} not recorded: $2'],
    [/^归档日志无法读取，已另存为 (.+?)：([\s\S]+)$/, function (m) {
      return 'An archive journal could not be read and was kept as ' + m[1] + ': ' + hostText(m[2]);
    }],
    [/^上次中断的归档未能读取：([\s\S]+)$/, failure('The interrupted archiving could not be read: ')],
    [/^松开即归档到 (.+)$/, 'Release to archive into $1'],
    [/^图片 · 文档 · 表格 · 原始数据，自动命名并归入 (.+)$/, 'Images · documents · sheets · raw data, auto-named into $1'],
    [/^文档 · 图片 · 原始数据 · 压缩包$/, 'Documents · images · raw data · archives'],
    [/^导出「(.+)」$/, 'Export “$1”'],
    [/^当前版本 v(.+) · 建议更新到最新版本$/, 'Current version v$1 · updating is recommended'],
    [/^发现新版本 v(.+)，点击查看$/, 'New version v$1 available. Click to view.'],
    [/^发现新版本 v(.+)$/, 'New version v$1 available'],
    [/^新版本 v(.+)$/, 'New version v$1'],
    [/^当前已是最新版本 v(.+)$/, 'You are on the latest version v$1'],
    [/^已有 (\d+) 个历史版本$/, '$1 {1:version|versions} saved'],
    [/^「(.+)」超过 8MB，未发送$/, '“$1” exceeds 8 MB and was not sent'],
    [/^「(.+)」发送失败：(.+)$/, '“$1” failed to send: $2'],
    [/^「(.+)」及其 (\d+) 个实验、(\d+) 个文件记录会移入回收站，可以从回收站恢复。确定删除吗？$/,
      '“$1” and its $2 {2:experiment|experiments} and $3 file {3:record|records} will be moved to the trash, where they can be restored. Delete?'],
    [/^「(.+)」及其 (\d+) 个文件记录会移入回收站，可以从回收站恢复（文件本身仍在你的磁盘上）。$/,
      '“$1” and its $2 file {2:record|records} will be moved to the trash, where they can be restored ({2:the file stays|the files stay} on your disk).'],
    [/^(无法(?:在浏览器中打开|在文件管理器中显示|打开文件夹) [\s\S]+)$/, function (m) { return hostText(m[1]); }],
    [/^(\d{1,2})月(\d{1,2})日$/, monthDay],
    [/^(\d+) 个文件 · (.+)$/, '$1 {1:file|files} · $2'],
    [/^第 (\d+) \/ (\d+) 页$/, 'Page $1 of $2'],
    [/^(\d+) 页$/, '$1 {1:page|pages}'],
    [/^(\d+) 位$/, '$1-bit'],
    [/^删除于 (.+)$/, 'Deleted $1'],
    [/^课题已移入回收站 · (.+)$/, 'Project moved to the trash · $1'],
    [/^已从回收站恢复 · (.+)$/, 'Restored from the trash · $1'],
    [/^「(.+)」所属的课题「(.+)」也在回收站中。要先恢复这个课题（连同它的实验和文件记录），再把实验放回其中吗？$/,
      'The project “$2” of “$1” is in the trash too. Restore that project first (with its experiments and file records), then put the experiment back into it?'],
    [/^「(.+)」原来的课题已不存在。要放入当前课题「(.+)」吗？文件保留原来的归档名和位置。$/,
      'The project of “$1” no longer exists. Put it into the current project “$2”? Its files keep their archive names and place.'],
    [/^回收站中的 (\d+) 项（含 (\d+) 个文件记录）会被永久移除，之后无法恢复。只移除记录：数据目录中的文件不会被删除。确定清空吗？$/,
      'The $1 {1:item|items} in the trash (with $2 file {2:record|records}) will be removed for good and cannot be restored. Only the records go: the files in the data folder are not deleted. Empty the trash?']
  ];

  // "11月6日" -> "Nov 6". A month number outside 1..12 is not a date this page writes, so the
  // rule does not apply and the text falls through unchanged.
  function monthDay(m) {
    var month = MONTHS[Number(m[1]) - 1];
    return month ? month + ' ' + Number(m[2]) : null;
  }

  // Expands $1..$9 from the match by hand: the captured parts are user paths and names, and
  // String.prototype.replace would also interpret "$&", "$`" and "$'" if they appeared there.
  // "{n:one|other}" is the English form for the count captured in group n: "one" for exactly 1
  // ("1 file"), "other" for every other count ("0 files", "2 files"). Chinese has no plural.
  // One pass over the template, so nothing a captured part holds is expanded in its turn.
  function expand(template, m) {
    return template.replace(/\{(\d):([^|{}]*)\|([^|{}]*)\}|\$(\d)/g, function (all, n, one, other, d) {
      if (n !== undefined) return Number(m[Number(n)]) === 1 ? one : other;
      var v = m[Number(d)];
      return v === undefined ? all : v;
    });
  }

  function readSetting(key) {
    try {
      return global.localStorage ? global.localStorage.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  function writeSetting(key, value) {
    try {
      if (global.localStorage) global.localStorage.setItem(key, value);
    } catch (e) {
      // A store that refuses writes only means the choice is not remembered.
    }
  }

  function decideLang() {
    var stored = readSetting(LANG_KEY);
    if (stored === 'zh' || stored === 'en') return stored;
    var tag = '';
    try {
      tag = String((global.navigator && global.navigator.language) || '');
    } catch (e) {
      tag = '';
    }
    tag = tag.toLowerCase() || 'zh';
    return tag.indexOf('zh') === 0 ? 'zh' : 'en';
  }

  var lang = decideLang();
  var en = lang === 'en';
  var doc = global.document;

  function rootEl() {
    return doc && doc.documentElement;
  }

  // The translations of texts with variable parts, by text: a redraw writes the same counts,
  // dates and paths again and again, and each costs a run through the rules. Emptied when full,
  // so that a session that sees many distinct texts keeps a bounded memory.
  var MEMO_MAX = 4096;
  var memo = new Map();

  function byRules(s) {
    for (var i = 0; i < RULES.length; i++) {
      var m = RULES[i][0].exec(s);
      if (!m) continue;
      var rep = RULES[i][1];
      if (typeof rep === 'function') {
        var out = rep(m);
        if (out === null) continue;
        return out;
      }
      return expand(rep, m);
    }
    return null;
  }

  function t(text) {
    if (text === undefined || text === null || text === '') return text;
    if (!en) return text;
    var s = String(text);
    if (!CJK.test(s)) return text;
    if (DICT.has(s)) return DICT.get(s);
    var known = memo.get(s);
    if (known === undefined) {
      known = byRules(s);
      if (memo.size >= MEMO_MAX) memo.clear();
      memo.set(s, known);
    }
    return known === null ? text : known;
  }

  function isElement(node) {
    return !!node && node.nodeType === 1;
  }

  // True when the element or one of its ancestors carries the not-to-translate mark.
  function underMark(el) {
    for (var n = el; n; n = n.parentNode) {
      if (isElement(n) && n.hasAttribute(MARK)) return true;
    }
    return false;
  }

  function translateAttrs(el) {
    for (var i = 0; i < ATTRS.length; i++) {
      var v = el.getAttribute(ATTRS[i]);
      if (v === null || v === undefined || v === '') continue;
      var tr = t(v);
      if (tr !== v) el.setAttribute(ATTRS[i], tr);
    }
  }

  function hasAnyAttr(el) {
    for (var i = 0; i < ATTRS.length; i++) if (el.hasAttribute(ATTRS[i])) return true;
    return false;
  }

  function skippedParent(el) {
    if (!isElement(el)) return false;
    var tag = el.tagName;
    return SKIPPED_PARENTS[tag] === 1 || SKIPPED_PARENTS[String(tag).toUpperCase()] === 1;
  }

  function translateTextNode(node) {
    var value = node.nodeValue;
    if (!value) return;
    var core = value.trim();
    if (!core) return;
    var tr = t(core);
    if (tr === core) return;
    var at = value.indexOf(core);
    node.nodeValue = value.slice(0, at) + tr + value.slice(at + core.length);
  }

  function apply(root) {
    if (!en || !root) return;
    // A root inside a marked element has nothing translatable under it.
    if (underMark(isElement(root) ? root : root.parentNode)) return;
    var texts = [];
    var elements = [];
    // Document-order walk by sibling links (no per-node allocation). Marked subtrees are never
    // entered, which is what makes a per-node ancestor test unnecessary below the root.
    var node = root.firstChild;
    while (node) {
      var enter = false;
      if (node.nodeType === 3) {
        if (!skippedParent(node.parentNode)) texts.push(node);
      } else if (isElement(node) && !node.hasAttribute(MARK)) {
        if (hasAnyAttr(node)) elements.push(node);
        enter = !!node.firstChild;
      }
      if (enter) {
        node = node.firstChild;
        continue;
      }
      while (node !== root && !node.nextSibling) node = node.parentNode;
      node = node === root ? null : node.nextSibling;
    }
    for (var i = 0; i < texts.length; i++) translateTextNode(texts[i]);
    if (isElement(root)) translateAttrs(root);
    for (var e = 0; e < elements.length; e++) translateAttrs(elements[e]);
    // A pass over the whole page covers every change reported so far, and its
    // own edits need no pass of their own.
    if (doc && root === doc.body) {
      queue = [];
      if (observer && typeof observer.takeRecords === 'function') observer.takeRecords();
    }
  }

  function connected(node) {
    return node.isConnected !== false;
  }

  // Translates what the given mutation records report: each added subtree, each changed text
  // and each element whose translated attributes changed. Nothing else on the page is walked,
  // so the cost follows the size of the change, not the size of the page.
  function translateRecords(records) {
    var touched = new Set();
    var attrsOnly = new Set();
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'childList') {
        var added = r.addedNodes || [];
        for (var k = 0; k < added.length; k++) touched.add(added[k]);
      } else if (r.type === 'characterData') {
        touched.add(r.target);
      } else if (r.type === 'attributes' && !touched.has(r.target)) {
        attrsOnly.add(r.target);
      }
    }
    touched.forEach(function (node) {
      attrsOnly.delete(node);
      // A node removed again since needs nothing; one put back is named by a later record.
      if (!connected(node)) return;
      if (node.nodeType === 3) {
        var parent = node.parentNode;
        if (parent && !skippedParent(parent) && !underMark(parent)) translateTextNode(node);
      } else if (isElement(node)) {
        apply(node);
      }
    });
    attrsOnly.forEach(function (el) {
      if (connected(el) && !underMark(el)) translateAttrs(el);
    });
  }

  // Translates every change made since the last pass, now: a redraw calls it after putting
  // its regions in place, so the frame and any reader of the page see them translated.
  function flush() {
    if (!en) return;
    var records = queue;
    queue = [];
    if (observer && typeof observer.takeRecords === 'function') {
      var more = observer.takeRecords();
      if (more && more.length) records = records.concat(more);
    }
    if (!records.length) return;
    translateRecords(records);
    // The pass's own edits are reported too; they need no pass of their own.
    if (observer && typeof observer.takeRecords === 'function') observer.takeRecords();
  }

  // ---- theme ------------------------------------------------------------------------------

  var MOON_SVG =
    '<svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<path d="M20.5 14.2A8.5 8.5 0 1 1 9.8 3.5a6.8 6.8 0 0 0 10.7 10.7z"/></svg>';
  var SUN_SVG =
    '<svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<circle cx="12" cy="12" r="4"/>' +
    '<path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8' +
    'M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8"/></svg>';

  function currentTheme() {
    var r = rootEl();
    return r && r.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }

  function byId(id) {
    return doc && typeof doc.getElementById === 'function' ? doc.getElementById(id) : null;
  }

  function paintTheme() {
    var btn = byId('btnTheme');
    if (!btn) return;
    var dark = currentTheme() === 'dark';
    var tip = t(dark ? '切换到浅色' : '切换到深色');
    btn.innerHTML = dark ? SUN_SVG : MOON_SVG;
    btn.setAttribute('title', tip);
    btn.setAttribute('aria-label', tip);
  }

  function paintLang() {
    var btn = byId('btnLang');
    if (!btn) return;
    var tip = t(en ? '切换到中文' : '切换到英文');
    btn.textContent = en ? '中文' : 'EN';
    btn.setAttribute('title', tip);
    btn.setAttribute('aria-label', tip);
  }

  // The desktop program's menu bar and message boxes follow the page's language and theme.
  function tellHost() {
    var host = global.pellumHost;
    if (!host || typeof host.invoke !== 'function') return;
    try {
      var reply = host.invoke('set_appearance', { lang: en ? 'en' : 'zh', theme: currentTheme() });
      if (reply && typeof reply.then === 'function') reply.then(null, function () {});
    } catch (e) {
      // The native parts keep their look; the page is unaffected.
    }
  }

  function setTheme(value) {
    var v = value === 'dark' ? 'dark' : 'light';
    var r = rootEl();
    if (r) r.setAttribute('data-theme', v);
    writeSetting(THEME_KEY, v);
    paintTheme();
    tellHost();
  }

  function toggleTheme() {
    setTheme(currentTheme() === 'dark' ? 'light' : 'dark');
  }

  function setLang(value) {
    writeSetting(LANG_KEY, value === 'en' ? 'en' : 'zh');
    try {
      global.location.reload();
    } catch (e) {
      // Without a reload the stored choice still applies at the next start.
    }
  }

  // ---- start --------------------------------------------------------------------------------

  var pending = false;
  var queue = [];  // mutation records no pass has seen yet
  var observer = null;

  function nextFrame(fn) {
    if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(fn);
    else global.setTimeout(fn, 16);
  }

  // Coalesces any burst of mutations into one pass on the next frame, over what they changed.
  // A redraw that has translated its changes already (flush) leaves the frame nothing to do.
  function schedule(records) {
    if (!en) return;
    if (records) for (var i = 0; i < records.length; i++) queue.push(records[i]);
    if (pending || !queue.length) return;
    pending = true;
    nextFrame(function () {
      pending = false;
      flush();
    });
  }

  function setRootLang() {
    var r = rootEl();
    if (r) r.setAttribute('lang', en ? 'en' : 'zh-CN');
  }

  function start() {
    setRootLang();
    tellHost();
    var btnLang = byId('btnLang');
    if (btnLang) btnLang.addEventListener('click', function () { setLang(en ? 'zh' : 'en'); });
    var btnTheme = byId('btnTheme');
    if (btnTheme) btnTheme.addEventListener('click', toggleTheme);
    paintLang();
    paintTheme();
    if (!doc || !doc.body) return;
    apply(doc.body);
    if (en && typeof global.MutationObserver === 'function') {
      observer = new global.MutationObserver(schedule);
      observer.observe(doc.body, {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
        attributeFilter: ATTRS
      });
    }
  }

  var api = {
    t: t,
    apply: apply,
    flush: flush,
    setTheme: setTheme,
    toggleTheme: toggleTheme,
    setLang: setLang,
    // The dictionary as [Chinese, English] pairs in source order (a copy).
    entries: function () {
      return ENTRIES.map(function (p) { return [p[0], p[1]]; });
    }
  };
  Object.defineProperty(api, 'lang', { get: function () { return lang; }, enumerable: true });
  Object.defineProperty(api, 'locale', { get: function () { return en ? 'en-US' : 'zh-CN'; }, enumerable: true });
  Object.defineProperty(api, 'theme', { get: currentTheme, enumerable: true });
  (global.pellumPage || (global.pellumPage = {})).i18n = api;

  setRootLang();
  if (doc) {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start);
    else start();
  }
})(typeof window !== 'undefined' ? window : globalThis);
