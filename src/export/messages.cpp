#include "export/messages.h"

#include "base/utf8.h"

#include <string_view>

namespace exporting::messages {

namespace {

// Said both for two photos of one name in an album and for a file in the album folder that the
// export did not write there itself (a photo of the user's, a copy edited since).
const char* const renamed_text =
    "相册文件夹中已有同名的文件，以下副本改用了带编号的名称，没有覆盖已有的文件：";
const char* const sidecars_text =
    "以下 XMP 附属文件没有改动（不是能读取的 XMP 文件、是符号链接、不允许写入或无法写入，\n"
    "或者是同一文件夹中几个同名原始文件共用的附属文件；文件夹的附属文件记录无法读取时，\n"
    "该文件夹中的附属文件都不改动）：";
const char* const links_text = "以下是符号链接，导出没有通过它们写入任何文件，也没有改动它们；\n"
                               "相册文件夹或其副本列表是符号链接的相册没有写入副本：";
const char* const missing_text =
    "以下相片的 JPEG 文件在导出时已不存在，已改为导出它的原始文件（行、原始文件列和相册副本）：";
const char* const stale_text = "以下不再属于相册的旧副本无法删除，仍在相册文件夹中：";
const char* const cancelled_text = "导出已取消，没有写入工作簿。";
const char* const indent = "    ";

// An item "<action> "<file>": <reason>" (an Error's what()) as its file on one line and the
// rest on the next; any other item as it is.
std::string item_lines(const std::string& item) {
    const auto open = item.find(" \"");
    const auto close = open == std::string::npos ? open : item.find("\": ", open + 2);
    if (close == std::string::npos)
        return base::valid_utf8(item);
    return base::valid_utf8(item.substr(open + 2, close - open - 2)) + "\n" + indent +
           base::valid_utf8(item.substr(0, open) + ": " + item.substr(close + 3));
}

// `text` and the first of `items`, each on lines of its own, with the count when not all fit.
std::string listed(std::string text, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size() && i < items_shown; ++i)
        text += "\n" + item_lines(items[i]);
    if (items.size() > items_shown)
        text += "\n……共 " + std::to_string(items.size()) + " 个";
    return text;
}

} // namespace

std::string error_lines(const base::Error& e) {
    if (e.file().empty())
        return base::valid_utf8(e.what());
    std::string text = base::valid_utf8(e.action()) + "\n" + base::valid_utf8(e.file());
    if (!e.reason().empty())
        text += "\n" + std::string(indent) + base::valid_utf8(e.reason());
    return text;
}

std::vector<std::string> notes(const Report& report) {
    std::vector<std::string> out;
    if (!report.unreadable.empty())
        out.push_back(listed("以下 " + std::to_string(report.unreadable.size()) +
                                 " 张相片无法读取，没有导出，其余的已导出：",
                             report.unreadable));
    if (!report.missing_jpegs.empty())
        out.push_back(listed(missing_text, report.missing_jpegs));
    if (!report.renamed_copies.empty())
        out.push_back(listed(renamed_text, report.renamed_copies));
    if (!report.links.empty())
        out.push_back(listed(links_text, report.links));
    if (!report.stale_copies.empty())
        out.push_back(listed(stale_text, report.stale_copies));
    if (!report.sidecar_problems.empty())
        out.push_back(listed(sidecars_text, report.sidecar_problems));
    return out;
}

std::string done(const Report& report, const std::string& xlsx_path) {
    std::string text = "已导出 " + std::to_string(report.rows) + " 张相片\n\n工作簿：\n" +
                       base::valid_utf8(xlsx_path);
    if (!report.copies_folder.empty())
        text += "\n相册文件夹所在的文件夹：\n" + base::valid_utf8(report.copies_folder);
    if (!report.removed_copies.empty())
        text += "\n已从相册文件夹中删除 " + std::to_string(report.removed_copies.size()) +
                " 个不再属于相册的旧副本。";
    if (report.sidecars > 0)
        text += "\n已在相片旁写入 " + std::to_string(report.sidecars) +
                " 个 XMP 附属文件（相册写为关键词，标签不改动）。";
    for (const auto& note : notes(report))
        text += "\n\n" + note;
    return text;
}

std::string cancelled(bool sound_on, int copies) {
    std::string text = cancelled_text;
    if (sound_on && copies > 0)
        text += "\n已写入的 " + std::to_string(copies) + " 个相册副本保留在相册文件夹中。";
    return text;
}

} // namespace exporting::messages
