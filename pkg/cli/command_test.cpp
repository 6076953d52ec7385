/*
 * Drives cli::Command through a two-level tree whose hooks record each call in order, with printed
 * output captured in temporary files through RedirectPrint. The tests check that pre-runs come
 * before the required-flag check, the accepted flag forms, the wording of parse errors and what
 * help prints.
 */
#include "pkg/cli/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "pkg/base/print.h"

namespace {

// A small tree like the program's: root with persistent flags and a pre-run,
// one command with local flags, required flags and its own pre-run.
struct Tree {
  std::vector<std::string> calls;
  std::string profile, cluster, region;
  std::vector<std::string> files;
  // Binding the flag resets it to its default, so the initializer here has no effect on the tests.
  bool protection = true;
  base::Duration timeout{};
  std::vector<std::string> positional;
  // Returned by the root pre-run; an empty error lets the run continue.
  base::Error preRunErr;
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>();

  Tree() {
    root->Use = "quintor";
    root->Short = "quintor is the installer.";
    // The hook receives the target command, so the recorded name is the one invoked, such as
    // "precheck" or "help".
    root->PersistentPreRunE = [this](cli::Command& c, const std::vector<std::string>&) {
      calls.push_back("root-prerun:" + c.Name());
      return preRunErr;
    };
    root->PersistentFlags().String(&profile, "aws-profile", "", "", "AWS profile");
    root->PersistentFlags().StringSlice(&files, "aws-shared-config-files", {}, "Files");
    root->PersistentFlags().Duration(&timeout, "http-timeout", std::chrono::minutes(2), "Timeout");
    auto sub = std::make_unique<cli::Command>();
    sub->Use = "precheck";
    sub->Short = "precheck checks.";
    sub->Flags().String(&cluster, "cluster", "c", "", "Cluster name");
    sub->Flags().String(&region, "region", "", "", "Region");
    sub->Flags().Bool(&protection, "termination-protection", "", true, "Protection");
    sub->PreRunE = [this](cli::Command&, const std::vector<std::string>&) {
      calls.push_back("prerun");
      return base::Error();
    };
    sub->RunE = [this](cli::Command&, const std::vector<std::string>& args) {
      calls.push_back("run");
      positional = args;
      return base::Error();
    };
    EXPECT_FALSE(sub->MarkFlagRequired("cluster"));
    EXPECT_FALSE(sub->MarkFlagRequired("region"));
    // An unknown name returns pflag's error text and marks nothing.
    EXPECT_EQ(sub->MarkFlagRequired("nope").Message(), "no such flag -nope");
    root->AddCommand(std::move(sub));
  }

  // Runs the tree with standard output and error captured.
  base::Error run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    FILE* o = std::tmpfile();
    FILE* e = std::tmpfile();
    // Output is redirected only for this one execution and restored to 1 and 2, so later tests
    // print normally.
    base::RedirectPrint(fileno(o), fileno(e));
    base::Error result = root->ExecuteContext(base::Context::Background(), args);
    base::RedirectPrint(1, 2);
    auto slurp = [](FILE* f) {
      std::string s;
      // The write position is at the end of the file after the writes, so it is rewound before
      // reading.
      std::rewind(f);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    std::string so = slurp(o), se = slurp(e);
    if (out) *out = so;
    if (err) *err = se;
    return result;
  }
};

TEST(Command, ParserOrderPreRunsBeforeRequiredCheck) {
  Tree t;
  std::string err;
  // Only the region is given: both pre-runs run, then the missing cluster fails the check before
  // RunE.
  base::Error e = t.run({"precheck", "--region", "us-east-1"}, nullptr, &err);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "required flag(s) \"cluster\" not set");
  EXPECT_EQ(err, "Error: required flag(s) \"cluster\" not set\n");
  EXPECT_EQ(t.calls, (std::vector<std::string>{"root-prerun:precheck", "prerun"}));

  Tree t2;
  // With neither flag given, both names are listed in the order they were marked.
  EXPECT_EQ(t2.run({"precheck"}).Message(), "required flag(s) \"cluster\", \"region\" not set");
}

TEST(Command, RootPreRunFailureStopsBeforeOwnPreRun) {
  Tree t;
  t.preRunErr = base::Error::New("failed to initialize kube client: boom");
  // The root pre-run's error is returned as is and nothing after it runs.
  base::Error e = t.run({"precheck"});
  EXPECT_EQ(e.Message(), "failed to initialize kube client: boom");
  EXPECT_EQ(t.calls, (std::vector<std::string>{"root-prerun:precheck"}));
}

TEST(Command, FlagForms) {
  Tree t;
  // Mixes persistent flags before and after the command name, shorthand and "=" forms, a repeated
  // slice flag, a bool set with "=false" and a duration.
  base::Error e = t.run({"--aws-profile", "a", "--aws-shared-config-files", "x,y", "precheck", "-c", "c1",
                         "--cluster=c2", "--region", "r", "--aws-profile=b", "--termination-protection=false",
                         "--aws-shared-config-files", "z", "--http-timeout", "5m", "extra", "args"});
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(t.cluster, "c2");  // a repeated flag takes the last value
  EXPECT_EQ(t.profile, "b");   // persistent flags before and after the command name
  // The empty default is dropped, "x,y" splits at the comma and the repeat adds "z".
  EXPECT_EQ(t.files, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_FALSE(t.protection);
  EXPECT_EQ(t.timeout, std::chrono::minutes(5));
  // Words after the command that are not flags become its positional arguments.
  EXPECT_EQ(t.positional, (std::vector<std::string>{"extra", "args"}));
  EXPECT_EQ(t.calls.back(), "run");

  Tree t2;
  // "-cc3" gives the shorthand value without a space; a bare bool flag sets it to true.
  ASSERT_FALSE(t2.run({"precheck", "-cc3", "--region=r", "--termination-protection"}));
  EXPECT_EQ(t2.cluster, "c3");
  EXPECT_TRUE(t2.protection);
}

TEST(Command, ParseErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"quintor\""},
      {{"precheck", "--nope"}, "unknown flag: --nope"},
      {{"precheck", "--nope=1"}, "unknown flag: --nope"},
      {{"precheck", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"precheck", "--http-timeout", "abc"},
       "invalid argument \"abc\" for \"--http-timeout\" flag: time: invalid duration \"abc\""},
      {{"precheck", "--cluster"}, "flag needs an argument: --cluster"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string err;
    base::Error e = t.run(c.args, nullptr, &err);
    ASSERT_TRUE(e) << c.want;
    EXPECT_EQ(e.Message(), c.want);
    // Only the first line is compared because the unknown-command case adds a usage hint on a
    // second line.
    EXPECT_EQ(err.substr(0, err.find('\n')), "Error: " + c.want);
    // A parse error stops before any hook runs.
    EXPECT_TRUE(t.calls.empty()) << c.want;
  }
  Tree t;
  std::string err;
  (void)t.run({"nope"}, nullptr, &err);
  EXPECT_NE(err.find("Run 'quintor --help' for usage."), std::string::npos);
}

TEST(Command, HelpFlagShowsHelpWithoutPreRunHelpCommandRunsIt) {
  Tree t;
  std::string out;
  ASSERT_FALSE(t.run({"precheck", "--help"}, &out));
  // The help flag prints help without running any hook.
  EXPECT_TRUE(t.calls.empty());
  EXPECT_NE(out.find("Usage:\n  quintor precheck [flags]"), std::string::npos);
  EXPECT_NE(out.find("  -c, --cluster string"), std::string::npos);
  EXPECT_NE(out.find("      --termination-protection   Protection (default true)"), std::string::npos);
  EXPECT_NE(out.find("Global Flags:\n      --aws-profile string"), std::string::npos);
  EXPECT_NE(out.find("(default 2m0s)"), std::string::npos);

  Tree alone;
  // With no arguments the root, which has no RunE, prints its help.
  ASSERT_FALSE(alone.run({}, &out));
  EXPECT_TRUE(alone.calls.empty());
  EXPECT_NE(out.find("Available Commands:"), std::string::npos);

  Tree viaCommand;
  ASSERT_FALSE(viaCommand.run({"help", "precheck"}, &out));
  // The help command is an ordinary runnable child, so the root pre-run runs with it as the
  // target.
  EXPECT_EQ(viaCommand.calls, (std::vector<std::string>{"root-prerun:help"}));
  EXPECT_NE(out.find("quintor precheck [flags]"), std::string::npos);

  Tree words;
  // "help" after the command name is a positional word, not the help command.
  ASSERT_FALSE(words.run({"precheck", "-c", "x", "--region", "r", "help"}));
  EXPECT_EQ(words.positional, (std::vector<std::string>{"help"}));
}

}  // namespace
