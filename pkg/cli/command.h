// The command tree: commands with persistent and local flags, pre-run and run
// hooks, required flags checked after the pre-runs, and help texts. Parsing of
// the command line itself is done by CLI11.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"

namespace cli {

// One flag bound to a value that the parser writes.
struct Flag {
  enum class Kind { String, Bool, StringSlice, Duration };
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  Kind kind = Kind::String;
  void* value = nullptr;  // std::string, bool, std::vector<std::string> or base::Duration
  std::string defValue;   // the default in text form, for help
  bool changed = false;   // given on the command line
};

using FlagPtr = std::shared_ptr<Flag>;

// A named list of flags; binding a flag sets its value to the default.
class FlagSet {
 public:
  explicit FlagSet(std::string name = "") : name_(std::move(name)) {}

  void String(std::string* p, const std::string& name, const std::string& shorthand, const std::string& def,
              const std::string& usage);
  void Bool(bool* p, const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  void StringSlice(std::vector<std::string>* p, const std::string& name, const std::vector<std::string>& def,
                   const std::string& usage);
  void Duration(base::Duration* p, const std::string& name, base::Duration def, const std::string& usage);

  // Adds every flag of `other` whose name this set lacks.
  void AddFlagSet(const FlagSet& other);

  FlagPtr Lookup(const std::string& name) const;
  const std::vector<FlagPtr>& Flags() const { return flags_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::vector<FlagPtr> flags_;
};

class Command;
using Hook = std::function<base::Error(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  std::string Use;  // the command's name
  std::string Short;
  std::string Long;
  std::string Example;
  Hook PersistentPreRunE;
  Hook PreRunE;
  Hook RunE;

  const std::string& Name() const { return Use; }
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }

  // Marks a local flag as required; the check runs after the pre-runs.
  // Fails with pflag's text when there is no such flag.
  base::Error MarkFlagRequired(const std::string& name);
  const std::vector<std::string>& RequiredFlags() const { return required_; }

  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }

  // The context of the running invocation (the one given to ExecuteContext).
  const base::Context& Context() const;

  // Parses `args` (without the program name), runs the selected command's
  // hooks in order and prints errors as "Error: <message>" on standard error.
  base::Error ExecuteContext(const base::Context& ctx, const std::vector<std::string>& args);

  // The help text of this command, as the help flag prints it.
  std::string HelpText() const;
  std::string CommandPath() const;

 private:
  std::vector<FlagPtr> inheritedFlags() const;
  base::Error run(Command& target, const std::vector<std::string>& positional, bool help);

  FlagSet flags_;
  FlagSet persistent_;
  std::vector<std::string> required_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::shared_ptr<base::Context> ctx_;
};

}  // namespace cli
