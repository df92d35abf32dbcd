// What the model check's child's report and end come to, without starting a child: each row a
// report, how the child ended, and the description (and code) expected.
#include "platform/pocketsphinx/model_check_report.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/pocketsphinx/model_check.h"

namespace quillmor_speech {
namespace {

// waitpid's status for a child that exited with `code`, or was killed by `signal`.
int exited(int code) { return code << 8; }
int killedBy(int signal) { return signal; }

TEST(ModelCheckOutcome, ReportAndEndGiveTheDescription) {
  const ModelFiles files{"/store/.zh-CN.partial-x/model/zh_cn.cd_cont_5000",
                         "/store/.zh-CN.partial-x/model/zh_cn.dic",
                         "/store/.zh-CN.partial-x/model/zh_cn.lm.bin",
                         {}};
  struct Row {
    std::vector<std::string> lines;
    int waitStatus;
    bool timedOut;
    std::string expected;  // empty: the check passes
    StatusCode code;
  };
  const std::string forever = std::to_string(kModelCheckSeconds);
  const std::vector<Row> rows = {
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3", "ok"},
       exited(0),
       false,
       "",
       StatusCode::ok},
      // "ok" but the library read another rate than feat.params gives.
      {{"step 0", "rate 8000", "step 1", "step 2", "ok"},
       exited(0),
       false,
       "the speech library reads the acoustic model's sample rate as 8000 Hz, not the 16000 Hz "
       "of its feat.params",
       StatusCode::failed},
      {{"step 0", "step 1", "step 2", "ok"},
       exited(0),
       false,
       "the speech library reads the acoustic model's sample rate as ? Hz, not the 16000 Hz of "
       "its feat.params",
       StatusCode::failed},
      // "ok" said, but the status is not the loaded one: not taken as loaded.
      {{"step 0", "rate 16000", "step 1", "step 2", "ok"},
       exited(2),
       false,
       "the language model does not load: its check ended without an answer (status 2)",
       StatusCode::failed},
      {{"step 0"},
       killedBy(SIGSEGV),
       false,
       "the acoustic model does not load: the speech library crashed on it (SIGSEGV)",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1"},
       killedBy(SIGXCPU),
       false,
       "the dictionary does not load: it took more than " + forever +
           " s of processor time to load",
       StatusCode::failed},
      {{"step 0", "fatal Incomplete header", "exit"},
       exited(3),
       false,
       "the acoustic model does not load: the speech library stopped on a fatal error: "
       "Incomplete header",
       StatusCode::failed},
      // The library's message names the part by its file name, not where it lies.
      {{"step 0", "rate 16000", "step 1", "step 2",
        "error Wrong magic header size number 67617262: "
        "/store/.zh-CN.partial-x/model/zh_cn.lm.bin is not a dump file",
        "failed"},
       exited(2),
       false,
       "the language model does not load: Wrong magic header size number 67617262: zh_cn.lm.bin "
       "is not a dump file",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "failed"},
       exited(2),
       false,
       "the dictionary does not load: the speech library could not read it",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "memory"},
       exited(2),
       false,
       "the dictionary does not load: the speech library ran out of memory loading it",
       StatusCode::noMemory},
      {{"step 0", "exit"},
       exited(3),
       false,
       "the acoustic model does not load: the speech library ran out of memory loading it",
       StatusCode::noMemory},
      // A killed child is a crash even when it had said it ran out of memory.
      {{"step 0", "memory"},
       killedBy(SIGBUS),
       false,
       "the acoustic model does not load: the speech library crashed on it (SIGBUS)",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "step 2"},
       killedBy(SIGKILL),
       true,
       "the language model does not load: it took more than " + forever + " s",
       StatusCode::failed},
      // Decoding the check's audio fails as a session would: the library crashes, stops on a
      // fatal error, runs out of memory, or a step fails.
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3"},
       killedBy(SIGSEGV),
       false,
       "the model does not decode audio: the speech library crashed on it (SIGSEGV)",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3",
        "fatal Variance normalization not implemented in live mode decode", "exit"},
       exited(3),
       false,
       "the model does not decode audio: the speech library stopped on a fatal error: Variance "
       "normalization not implemented in live mode decode",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3", "exit"},
       exited(3),
       false,
       "the model does not decode audio: the speech library ran out of memory decoding with it",
       StatusCode::noMemory},
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3",
        "error Recognising the audio failed (PocketSphinx error -1)", "failed"},
       exited(2),
       false,
       "the model does not decode audio: Recognising the audio failed (PocketSphinx error -1)",
       StatusCode::failed},
      {{"step 0", "rate 16000", "step 1", "step 2", "step 3"},
       killedBy(SIGXCPU),
       false,
       "the model does not decode audio: it took more than " + forever +
           " s of processor time to decode",
       StatusCode::failed},
      // Settings of feat.params that a session cannot run, named as the child found them; a
      // crash after them is still a crash.
      {{"step 0", "rate 16000", "unusable the acoustic model's feat.params sets -cmn none: why"},
       exited(2),
       false,
       "the acoustic model's feat.params sets -cmn none: why",
       StatusCode::failed},
      {{"step 0", "rate 16000", "unusable the acoustic model's feat.params sets -cmn none: why"},
       killedBy(SIGSEGV),
       false,
       "the acoustic model does not load: the speech library crashed on it (SIGSEGV)",
       StatusCode::failed},
      // Lines of another form name no part.
      {{"step 4", "step x", "steps 1", "hello"},
       exited(4),
       false,
       "the model does not load: its check ended without an answer (status 4)",
       StatusCode::failed},
  };
  for (const Row& row : rows) {
    ChildEnd end;
    for (const std::string& line : row.lines) end.said.read(line);
    end.waitStatus = row.waitStatus;
    end.timedOut = row.timedOut;
    const Status outcome = checkOutcome(end, "16000", files);
    const std::string label = row.lines.empty() ? "" : row.lines.back();
    EXPECT_EQ(outcome.isOk(), row.expected.empty()) << row.expected;
    EXPECT_EQ(outcome.code(), row.code) << row.expected;
    if (!row.expected.empty()) {
      EXPECT_EQ(outcome.description(), row.expected) << label;
    }
  }
}

}  // namespace
}  // namespace quillmor_speech
