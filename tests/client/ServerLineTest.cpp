/*
 * Checks how raw server lines are read. ParseServerLine splits an exact lower-case level word and
 * its colon from the text, and ReadBanner takes the platform out of the server's banner line.
 * CAnswerReader gathers one command's answer: it is fed through OnLine and reports Complete once a
 * record has closed and a ready marker follows. Take hands back the answer and starts the next
 * one. The reader's two constructor numbers bound how many leading and trailing log lines are
 * kept, and a count line stands in for the lines dropped between them.
 */
#include "client/AnswerReader.h"
#include "client/ServerLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// One raw line with the level and text ParseServerLine must give; an Unknown line keeps the whole
// line as its text.
struct SLineRow
{
    const char* line;
    LineLevel level;
    const char* text;
};

TEST(ServerLine, SplitsTheLevelWordFromTheText)
{
    // The level word must match exactly and sit at the very start, and the text after the first
    // colon is kept as it is, later colons and leading spaces included. 'ready:' takes nothing
    // after its colon, so 'ready: ' is Unknown.
    const SLineRow rows[] = {
        {"ready:", LineLevel::Ready, ""},
        {"info:Loading library...", LineLevel::Info, "Loading library..."},
        {"info:", LineLevel::Info, ""},
        {"warn:Unhandled audioMaster opCode - 5", LineLevel::Warn, "Unhandled audioMaster opCode - 5"},
        {"error:Bad magic", LineLevel::Error, "Bad magic"},
        {">:{", LineLevel::Record, "{"},
        {">:  \"id\":        \"00000000\",", LineLevel::Record, "  \"id\":        \"00000000\","},
        {"info:a colon: inside", LineLevel::Info, "a colon: inside"},
        // Lines of a plug-in text that carried a line feed, and near misses.
        {"ready: ", LineLevel::Unknown, "ready: "},
        {"ready", LineLevel::Unknown, "ready"},
        {"Ready:", LineLevel::Unknown, "Ready:"},
        {"INFO:x", LineLevel::Unknown, "INFO:x"},
        {"info x", LineLevel::Unknown, "info x"},
        {" info:x", LineLevel::Unknown, " info:x"},
        {">", LineLevel::Unknown, ">"},
        {"", LineLevel::Unknown, ""},
    };
    for (const SLineRow& row : rows) {
        ServerLine line = ParseServerLine(row.line);
        EXPECT_EQ(line.level, row.level) << row.line;
        EXPECT_EQ(line.text, row.text) << row.line;
    }
}

TEST(ServerLine, BannerNamesThePlatform)
{
    // Only these two platform names, inside an exact 'info:' banner, are read. Another name, a
    // trailing space, a missing prefix, a missing parenthesis or an empty line each give nullopt.
    EXPECT_EQ(ReadBanner("info:Talvarine Plugin Scan Server (x64)"), "x64");
    EXPECT_EQ(ReadBanner("info:Talvarine Plugin Scan Server (x86)"), "x86");
    for (const char* other : {"info:Talvarine Plugin Scan Server (arm64)", "info:Talvarine Plugin Scan Server (x64) ",
                              "Talvarine Plugin Scan Server (x64)", "info:Talvarine Plugin Scan Server", "ready:", ""})
        EXPECT_EQ(ReadBanner(other), std::nullopt) << other;
}

// ---- CAnswerReader ----

const std::vector<std::string> kRecord = {
    ">:{",
    ">:  \"id\":        \"00000000\",",
    ">:}",
};

// Record texts as the reader stores them: each '>:' line with its two-byte prefix removed.
std::vector<std::string> Texts(const std::vector<std::string>& lines)
{
    std::vector<std::string> texts;
    for (const std::string& line : lines)
        texts.push_back(line.substr(2));
    return texts;
}

void Feed(CAnswerReader& reader, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        reader.OnLine(line);
}

TEST(AnswerReader, GathersLogRecordAndErrorUpToTheReadyMarker)
{
    CAnswerReader reader;
    std::vector<std::string> lines = {"info:Scanning plugin: 'C:\\x.dll'", "info:Loading library...",
                                      "error:Failed to load library, err=126"};
    // The record follows the error line here, so an error neither ends the answer nor keeps the
    // record from being read.
    lines.insert(lines.end(), kRecord.begin(), kRecord.end());
    Feed(reader, lines);
    EXPECT_FALSE(reader.Complete());
    reader.OnLine("ready:");
    ASSERT_TRUE(reader.Complete());

    CommandAnswer answer = reader.Take();
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.log, lines) << "the ready marker ends the answer and is not part of its log";
    EXPECT_EQ(answer.recordLines, Texts(kRecord));
    EXPECT_EQ(answer.errorText, "Failed to load library, err=126");
    EXPECT_FALSE(reader.Complete()) << "Take starts the next answer";
}

TEST(AnswerReader, NoErrorLineLeavesNoErrorText)
{
    CAnswerReader reader;
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    // With no 'error:' line the optional stays empty rather than holding an empty string.
    EXPECT_EQ(reader.Take().errorText, std::nullopt);
}

// A shell name or a can-do text with line feeds in it arrives as lines of its
// own, which may look like any level. Only the real record, which the server
// writes last, and the ready marker after it count.
TEST(AnswerReader, LinesMadeByAPluginTextDoNotEndTheAnswer)
{
    CAnswerReader reader;
    // None of these lines ends the answer: the first ready marker comes before any record, and the
    // second comes while the made-up record is still open.
    const std::vector<std::string> lines = {
        "info:Found shell: 00000001 - first",
        "ready:",
        ">:{",
        ">:  \"id\":        \"DEADBEEF\",",
        "error:made up",
        "ready:",
        "info:Dispatching effClose...",
    };
    Feed(reader, lines);
    EXPECT_FALSE(reader.Complete()) << "a ready marker before the record's end is a log line";
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    ASSERT_TRUE(reader.Complete());
    CommandAnswer answer = reader.Take();
    EXPECT_EQ(answer.recordLines, Texts(kRecord)) << "only the last record block is the record";
    // Every fed line is in the log, the early ready marker at index 1 included, so nothing was
    // dropped here.
    EXPECT_EQ(answer.log.size(), lines.size() + kRecord.size());
    EXPECT_EQ(answer.log[1], "ready:");
}

TEST(AnswerReader, LinesAfterTheReadyMarkerOpenTheNextAnswer)
{
    CAnswerReader reader;
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    reader.OnLine("info:Audio master callback: 3 - audioMasterIdle"); // a plug-in thread, between commands
    // Take returns only the finished first answer; the idle line that was already read goes to the
    // second answer.
    CommandAnswer first = reader.Take();
    EXPECT_EQ(first.log, kRecord);

    reader.OnLine("info:Scanning plugin: 'C:\\y.dll'");
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    CommandAnswer second = reader.Take();
    // 2 + 3 counts the idle line, the Scanning line and the three record lines.
    ASSERT_EQ(second.log.size(), 2 + kRecord.size());
    EXPECT_EQ(second.log[0], "info:Audio master callback: 3 - audioMasterIdle");
    EXPECT_TRUE(second.complete);
}

// However many lines come between the ready marker and Take(), the next
// answer reads them as if they had come after Take(): bounded the same way,
// none gone without a count, a second whole answer included.
TEST(AnswerReader, LinesAfterTheReadyMarkerAreBoundedLikeAnyOthers)
{
    // Head 2 and tail 1: after the first answer, the five lines keep info:1 and info:2, a count
    // for the two middle lines, and info:5.
    CAnswerReader reader(2, 1);
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    Feed(reader, {"info:1", "info:2", "info:3", "info:4", "info:5"});
    EXPECT_EQ(reader.Take().log, kRecord);
    EXPECT_EQ(reader.Take().log, (std::vector<std::string>{"info:1", "info:2", "... 2 lines not kept", "info:5"}));

    // With both bounds at zero every line is only counted: the three record lines of the first
    // answer, then info:1 with the second record's three lines, then info:2 alone.
    CAnswerReader empty(0, 0);
    Feed(empty, kRecord);
    empty.OnLine("ready:");
    Feed(empty, {"info:1"});
    Feed(empty, kRecord);
    empty.OnLine("ready:");
    empty.OnLine("info:2");
    EXPECT_EQ(empty.Take().log, (std::vector<std::string>{"... 3 lines not kept"}));
    EXPECT_TRUE(empty.Complete()) << "the second answer came whole before Take()";
    CommandAnswer second = empty.Take();
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.log, (std::vector<std::string>{"... 4 lines not kept"}));
    EXPECT_EQ(second.recordLines, Texts(kRecord));
    // The third Take returns the unfinished answer that holds info:2.
    EXPECT_EQ(empty.Take().log, (std::vector<std::string>{"... 1 lines not kept"}));
}

TEST(AnswerReader, TakeOfAnUnfinishedAnswerGivesWhatCame)
{
    CAnswerReader reader;
    // The lines stop inside an open record; Take still returns them, marked as not complete,
    // together with the record lines seen so far.
    Feed(reader, {"info:Loading library...", "info:Calling entry point...", ">:{"});
    CommandAnswer answer = reader.Take();
    EXPECT_FALSE(answer.complete);
    EXPECT_EQ(answer.log, (std::vector<std::string>{"info:Loading library...", "info:Calling entry point...", ">:{"}));
    EXPECT_EQ(answer.recordLines, std::vector<std::string>{"{"});
}

TEST(AnswerReader, EndlessLogKeepsItsFirstAndLastLines)
{
    // Head 3 and tail 2: of the 13 lines before the ready marker, the first three and the last two
    // are kept and the middle 8 are counted. The last two are the record's closing lines, not
    // shell lines.
    CAnswerReader reader(3, 2);
    for (int i = 1; i <= 10; ++i)
        reader.OnLine("info:Found shell: " + std::to_string(i));
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    CommandAnswer answer = reader.Take();
    EXPECT_EQ(answer.log, (std::vector<std::string>{"info:Found shell: 1", "info:Found shell: 2",
                                                    "info:Found shell: 3", "... 8 lines not kept", ">:  \"id\":        \"00000000\",",
                                                    ">:}"}));
    EXPECT_EQ(answer.recordLines, Texts(kRecord)) << "the record is kept whole whatever the log dropped";

    // The reader starts afresh: a short answer is not cut.
    Feed(reader, kRecord);
    reader.OnLine("ready:");
    EXPECT_EQ(reader.Take().log, kRecord);
}

TEST(AnswerReader, LogWithoutTailKeepsItsHead)
{
    // With a tail of 0 and no ready marker, four lines give the first two and a count of 2.
    CAnswerReader reader(2, 0);
    Feed(reader, {"info:1", "info:2", "info:3", "info:4"});
    EXPECT_EQ(reader.Take().log, (std::vector<std::string>{"info:1", "info:2", "... 2 lines not kept"}));
}

TEST(AnswerReader, RecordBeyondItsBoundIsCutShort)
{
    CAnswerReader reader(1, 1);
    reader.OnLine(">:{");
    // The opening brace plus kMaxRecordLines + 5 body lines overrun the record's own bound, which
    // applies apart from the log's head and tail, so the kept record stops before its closing
    // brace.
    for (size_t i = 0; i < CAnswerReader::kMaxRecordLines + 5; ++i)
        reader.OnLine(">:        \"00000001\": \"x\",");
    reader.OnLine(">:}");
    reader.OnLine("ready:");
    CommandAnswer answer = reader.Take();
    EXPECT_TRUE(answer.complete) << "the answer still ends at its ready marker";
    EXPECT_EQ(answer.recordLines.size(), CAnswerReader::kMaxRecordLines);
    EXPECT_NE(answer.recordLines.back(), "}") << "so the record reader refuses it";
}

} // namespace
