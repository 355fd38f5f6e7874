// Times export_pdf through the command dispatcher (the save dialog answered by
// a fixed path) on the sample project's report and on a generated project of
// 200 experiments, each with a 2,000-character Chinese body and 10 files; then
// the same 200 experiments as a Markdown record gives them, with a 6-row table
// and a 16-bit TIFF image each, against the text-only report in the same
// interleaved rounds (the ratio is the figure to watch: at most 2); then
// write_xlsx of their workbook. Prints the time and the size of each file.
// Built and run by bench/pdf_export.sh, which passes the TIFF.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/dispatcher.h"
#include "core/export/export_commands.h"

namespace {

using pellum::Json;

// Lets export_pdf run with nobody at the screen: the save dialog is answered at once with a path,
// the pickers report that nothing was chosen, and the remaining services succeed or do nothing.
class AnswerHost final : public pellum::HostServices {
 public:
  // The path the next save dialog returns. main sets it before it starts an export and changes it
  // only after that export has replied.
  std::string answer;
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> pick_files(const std::string&) override { return {}; }
  std::optional<std::string> save_file(const pellum::SaveDialogRequest&) override { return answer; }
  pellum::Result<void> open_uri(const std::string&) override { return {}; }
  pellum::Result<void> reveal_in_file_manager(const std::string&) override { return {}; }
  pellum::Result<void> notify(const std::string&, const std::string&) override { return {}; }
  void eval_in_page(std::string) override {}
  void exit_program(int) override {}
};

// The shape shared by the text blocks: "t" holds the kind and "text" the content. Table and image
// blocks carry further keys and are put together in with_tables_and_images.
Json block(const char* kind, std::string text) { return {{"t", kind}, {"text", std::move(text)}}; }

// The report the page builds for the sample project (Chinese interface).
Json sample_report() {
  Json b = Json::array();
  b.push_back(block("h1", "转染条件优化"));
  b.push_back(block("meta", "课题编号 TR-2026-013 · 负责人 周 · 创建 2026/11/3 · 实验 3 次"));
  b.push_back(block("p", "课题目标：比较三种转染试剂在不同 DNA 剂量下的效率，确定后续功能实验的最优条件。"));
  struct Experiment {
    const char* title;
    const char* sub;
    std::vector<const char*> fields, body;
    const char* notes;
    std::vector<const char*> files;
  };
  const Experiment experiments[] = {
      {"1. 转染条件优化 · 第 1 批", "转染 · 2026-11-06",
       {"细胞：HEK293T", "质粒：pEGFP-N1 2μg", "转染试剂：Lipo3000"},
       {"目的：比较 Lipo3000 / PEI / 国产试剂在不同 DNA 剂量下的转染效率。",
        "操作：24 孔板铺 HEK293T，密度约 60%；次日按分组配制转染体系，DNA 总量 0.5 μg/孔，脂质体比例 1:2；6 h 后换液。",
        "观察：24 h 与 48 h 分别在荧光显微镜下拍照，每组随机 5 个视野。",
        "结果：Lipo3000 2 μg 组阳性率最高（约 78%），PEI 组细胞状态偏差。",
        "下一步：固定 Lipo3000，优化 DNA:脂质体比例。"},
       "备注：24 孔板，铺板密度 60%，转染后 24h 观察荧光。",
       {"TR-2026-013_TRF_20261106_01.png（598 KB）", "TRF条件记录表.xlsx（18 KB）"}},
      {"2. GFP 阳性率检测", "免疫荧光 · 2026-11-09",
       {"样本：HEK293T 爬片", "一抗：anti-GFP", "二抗：Alexa488"},
       {"对 24 h / 48 h 两组爬片做 GFP 免疫荧光，Alexa488 二抗，DAPI 复染。",
        "统计：ImageJ 逐视野计数 GFP 阳性细胞与总细胞数，3 次独立重复。",
        "结论：48 h 组阳性率略高，但细胞碎片增多，后续统一取 24 h。"},
       "备注：每组随机采 5 个视野，ImageJ 统计阳性细胞比例。",
       {"TR-2026-013_IF_20261109_01.png（873 KB）", "imagej_阳性率统计.csv（2.1 KB）"}},
      {"3. Western Blot · 第 3 次", "Western Blot · 2026-11-13",
       {"样品数：6", "抗体：GAPDH / FLAG", "曝光时间：30s"},
       {"样品：6 组转染后 48 h 全细胞裂解液，BCA 定量后上样 20 μg。",
        "条件：10% SDS-PAGE，80 V 30 min + 120 V 60 min；湿转 100 V 90 min；5% 脱脂奶粉封闭 1 h；GAPDH 1:5000，FLAG 1:2000，4 ℃ 过夜。",
        "结果：FLAG 条带在 2 μg 组最强，与荧光结果一致。", "备注：第 4 泳道略有气泡，灰度定量时已剔除。"},
       "备注：上样 20μg，10% SDS-PAGE，湿转 100V 90min。",
       {"TR-2026-013_WB_20261113_01.png（1000 KB）", "灰度值定量.xlsx（25 KB）"}},
  };
  // Each experiment becomes a heading, a subtitle, its fields, body and notes as paragraphs, then
  // its files as list items. generated_report keeps the same order and block kinds, so the two
  // reports differ in amount and content, not in structure.
  for (const auto& e : experiments) {
    b.push_back(block("h2", e.title));
    b.push_back(block("sub", e.sub));
    for (const char* f : e.fields) b.push_back(block("p", f));
    for (const char* p : e.body) b.push_back(block("p", p));
    b.push_back(block("p", e.notes));
    b.push_back(block("p", "数据文件"));
    for (const char* f : e.files) b.push_back(block("li", f));
  }
  b.push_back(block("foot", "由 Pellum Lab 生成 · 2026/11/15 10:00:00"));
  return b;
}

// Writes the three-byte UTF-8 form without checking c, so c must lie between U+0800 and U+FFFF and
// not be a surrogate. For U+4E00 the bytes are E4 B8 80. chinese_text passes U+4E00 to U+53DB,
// well inside that range.
void append_utf8(std::string& out, char32_t c) {
  out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// Chinese text drawn from 1,500 different characters, about the range a
// laboratory's records use, with punctuation every so often.
std::string chinese_text(std::mt19937& random, int characters) {
  std::uniform_int_distribution<int> pick(0, 1499);
  std::string out;
  // Counting from 1 keeps punctuation off the first place. Punctuation counts towards the length:
  // of 400 characters, 17 are commas (23 to 391), 5 are full stops (71 to 355) and 378 are drawn.
  // Where both rules match, the comma wins.
  for (int i = 1; i <= characters; ++i) {
    if (i % 23 == 0) out += "，";
    else if (i % 71 == 0) out += "。";
    else append_utf8(out, U'\u4E00' + static_cast<char32_t>(pick(random)));
  }
  return out;
}

Json generated_report(int experiment_count) {
  // The generator is local and its seed fixed, so each call in a run gives the same text for the
  // same count. The comparison in main depends on this: its two reports share their text and
  // differ only in the added tables and images.
  std::mt19937 random(20261113);
  Json b = Json::array();
  b.push_back(block("h1", "大规模课题 · 基准"));
  b.push_back(block("meta", "课题编号 BENCH-001 · 负责人 周 · 创建 2026/1/1 · 实验 " +
                                std::to_string(experiment_count) + " 次"));
  b.push_back(block("p", "课题目标：" + chinese_text(random, 60)));
  for (int n = 1; n <= experiment_count; ++n) {
    // The month is n % 12 + 1, padded to two digits while it is below 10: n = 8 gives 2026-09-15,
    // n = 9 gives 2026-10-15 and n = 12 starts again at 2026-01-15.
    const std::string date = "2026-" + std::string(n % 12 < 9 ? "0" : "") + std::to_string(n % 12 + 1) + "-15";
    b.push_back(block("h2", std::to_string(n) + ". 实验记录 第 " + std::to_string(n) + " 次"));
    b.push_back(block("sub", "Western Blot · " + date));
    b.push_back(block("p", "样品数：6"));
    b.push_back(block("p", "抗体：GAPDH / FLAG"));
    b.push_back(block("p", "曝光时间：30s"));
    for (int piece = 0; piece < 5; ++piece) b.push_back(block("p", chinese_text(random, 400)));  // 2,000 in all
    b.push_back(block("p", "备注：" + chinese_text(random, 30)));
    b.push_back(block("p", "数据文件"));
    for (int f = 1; f <= 10; ++f) {
      // The longest name takes 40 bytes, the full-width brackets being three bytes each, so the
      // buffer has room to spare; a longer format could be cut in the middle of a character by
      // snprintf.
      char name[96];
      std::snprintf(name, sizeof name, "BENCH-001_WB_2026%02d15_%02d.png（%d KB）", n % 12 + 1, f, 100 + f * 37);
      b.push_back(block("li", name));
    }
  }
  b.push_back(block("foot", "由 Pellum Lab 生成 · 2026/11/15 10:00:00"));
  return b;
}

// The generated report with what a Markdown record adds to each experiment.
Json with_tables_and_images(Json report, const std::string& image) {
  Json out = Json::array();
  for (auto& b : report) {
    // The notes paragraph occurs once in each generated experiment, so it marks where to insert.
    // Body text cannot match by chance, since the first character of the prefix, U+5907, is
    // outside the range chinese_text draws from. If the label in generated_report changes, this
    // test must change with it, or nothing is inserted.
    const bool notes = b.at("text").get<std::string>().starts_with("备注：");
    if (notes) {
      // One header row and five sample rows make the six rows of the table.
      Json rows = Json::array({Json::array({"样品", "Ct 值", "ΔCt", "备注 ✓"})});
      for (int r = 1; r <= 5; ++r)
        rows.push_back(Json::array({"样品 " + std::to_string(r), std::to_string(20 + r) + ".41", "-1.2" + std::to_string(r), "✓ 通过"}));
      out.push_back({{"t", "table"}, {"text", ""}, {"rows", rows}});
      out.push_back({{"t", "image"}, {"text", "BENCH-001_WB_gel.tif"}, {"path", image}});
    }
    // The original block follows whatever was inserted, so table and image come just before the
    // notes. Moving is possible because report is this function's own copy.
    out.push_back(std::move(b));
  }
  return out;
}

// The workbook of the 200 experiments: fields and 2,000 files.
Json workbook(int experiment_count) {
  // The cells of a row are matched to columns by position, so the rows below must keep this order,
  // with JSON numbers under the "number" columns and date strings under the "date" ones.
  Json columns = Json::parse(R"j([{"header":"实验标题","width":20},{"header":"实验日期","width":12,"type":"date"},
    {"header":"样品数","width":8,"type":"number"},{"header":"抗体","width":16},{"header":"备注","width":40}])j");
  Json file_columns = Json::parse(R"j([{"header":"实验标题","width":20},{"header":"归档文件名","width":40},
    {"header":"大小(字节)","width":14,"type":"number"},{"header":"导入时间","width":20,"type":"date"}])j");
  Json rows = Json::array(), files = Json::array();
  for (int n = 1; n <= experiment_count; ++n) {
    const std::string title = "实验记录 第 " + std::to_string(n) + " 次";
    rows.push_back(Json::array({title, "2026-03-15", 6, "GAPDH / FLAG", "铺板 60%，24 h 观察。"}));
    for (int f = 1; f <= 10; ++f)
      files.push_back(Json::array({title, "BENCH-001_WB_20260315_" + std::to_string(f) + ".png", 1000 + n * 7919 + f,
                                   "2026-03-15 09:05:30"}));
  }
  // Two sheets: one row for each experiment, and ten file rows for each, which makes 2,000 rows
  // for 200 experiments.
  return Json::array({{{"name", "实验"}, {"columns", columns}, {"rows", rows}},
                      {{"name", "数据文件"}, {"columns", file_columns}, {"rows", files}}});
}

// User and system time of the whole process since it started; a caller takes the difference of two
// readings.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall, cpu;  // seconds; CPU time counts every thread, so it shows the work on a busy machine too
};

// One export through the dispatcher, as a task on its own thread.
Timing export_once(pellum::Dispatcher& dispatcher, const Json& blocks) {
  // The calling thread blocks on this promise until the command replies. The callback must run
  // exactly once: without a reply the wait does not end, and a second set_value would throw.
  std::promise<pellum::Result<Json>> reply;
  const double cpu_start = cpu_seconds();
  // The clock starts before the request is built, so copying the blocks into it is part of the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  dispatcher.call("export_pdf", {{"defaultName", "bench.pdf"}, {"blocks", blocks}},
                  [&](pellum::Result<Json> r) { reply.set_value(std::move(r)); });
  const auto result = reply.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!result) {
    std::fprintf(stderr, "export failed: %s\n", result.error().text.c_str());
    // std::exit does not destroy main's local variables, so the threads still unjoined there do
    // not end the program through std::terminate.
    std::exit(1);
  }
  return {seconds, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path out_dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  // An odd count, so that after sorting index runs / 2 is the true median: with 3 runs, index 1.
  const int runs = 3;
  AnswerHost host;
  std::vector<std::thread> threads;
  // Each task gets a thread of its own, kept in the vector until the end of main. The vector is
  // captured by reference and declared before the dispatcher, so it outlives it.
  pellum::Dispatcher dispatcher(host, [&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); });
  dispatcher.add(pellum::export_pdf_command());

  struct Report {
    const char* name;
    Json blocks;
  };
  const Report reports[] = {{"sample project", sample_report()}, {"200 experiments", generated_report(200)}};
  for (const auto& report : reports) {
    host.answer = (out_dir / (std::string(report.name) + ".pdf")).string();
    std::vector<Timing> times;
    for (int i = 0; i < runs; ++i) times.push_back(export_once(dispatcher, report.blocks));
    // Whole records are sorted by wall time, so the CPU time printed is that of the run with the
    // median wall time, not a median of its own.
    std::ranges::sort(times, {}, &Timing::wall);
    std::printf("%-16s %5zu blocks  wall median %.3f s (min %.3f, max %.3f; %d runs)  cpu %.3f s  %8.1f KB\n",
                report.name, report.blocks.size(), times[runs / 2].wall, times.front().wall, times.back().wall, runs,
                times[runs / 2].cpu, std::filesystem::file_size(host.answer) / 1024.0);
  }
  // The remaining measurements need the image path as second argument; without it only the two
  // reports above are timed.
  if (argc > 2) {
    // Interleaved rounds: the text-only report (as exported before records
    // held tables and images) and the same with a table and an image each.
    const Json plain = generated_report(200);
    const Json rich = with_tables_and_images(generated_report(200), argv[2]);
    std::vector<double> before, after;
    // Taking both reports in turn within a round spreads a change in the machine's load over both.
    // The lists are then sorted separately, so the ratio is between the two medians, not between
    // runs of one round.
    for (int i = 0; i < runs; ++i) {
      host.answer = (out_dir / "200 text only.pdf").string();
      before.push_back(export_once(dispatcher, plain).wall);
      host.answer = (out_dir / "200 with images.pdf").string();
      after.push_back(export_once(dispatcher, rich).wall);
    }
    std::ranges::sort(before);
    std::ranges::sort(after);
    std::printf("200 experiments with a table and a 16-bit TIFF each: %.3f s against %.3f s text only: ratio %.2f  %8.1f KB\n",
                after[runs / 2], before[runs / 2], after[runs / 2] / before[runs / 2],
                std::filesystem::file_size(out_dir / "200 with images.pdf") / 1024.0);

    // This command is given its output path in the request, so host.answer is not set for it.
    dispatcher.add(pellum::write_xlsx_command());
    const Json sheets = workbook(200);
    const std::string book = (out_dir / "200 experiments.xlsx").string();
    std::vector<double> xlsx;
    for (int i = 0; i < runs; ++i) {
      // A promise holds one result, so each run needs a new one.
      std::promise<pellum::Result<Json>> reply;
      const auto start = std::chrono::steady_clock::now();
      dispatcher.call("write_xlsx", {{"path", book}, {"sheets", sheets}},
                      [&](pellum::Result<Json> r) { reply.set_value(std::move(r)); });
      if (auto r = reply.get_future().get(); !r) {
        std::fprintf(stderr, "write_xlsx failed: %s\n", r.error().text.c_str());
        return 1;
      }
      xlsx.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(xlsx);
    std::printf("write_xlsx of 200 experiments and 2,000 files: %.3f s  %8.1f KB\n", xlsx[runs / 2],
                std::filesystem::file_size(book) / 1024.0);
  }
  // A std::thread destroyed while still joinable ends the program, so all are joined before the
  // vector goes. The replies have arrived by now; this waits only for the threads to finish.
  for (auto& thread : threads) thread.join();
}
