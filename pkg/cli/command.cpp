/*
 * Runs a command tree on top of CLI11. Each ExecuteContext call mirrors the tree into a fresh
 * CLI11 App: every Flag's raw value pointer is bound to an option, the arguments are parsed, each
 * flag's changed bit is set from its count, and the one parsed subcommand is selected. Then run
 * applies help, the nearest persistent pre-run, the command's own pre-run, the required-flag check
 * and RunE, in that order. Parse failures are reworded into pflag's texts and printed as "Error:
 * <message>"; help texts are built from the Command and FlagSet data in pflag's layout.
 */
#include "pkg/cli/command.h"

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>

#include "pkg/base/fmt.h"
#include "pkg/base/print.h"

namespace cli {

namespace {

// Thrown from a CLI11 callback when a flag's value does not parse; caught in
// ExecuteContext, never beyond it.
struct FlagValueError {
  // The text is already in its final wording; ExecuteContext reports it unchanged.
  std::string message;
};

// CLI11's option name: "-c,--cluster" with a shorthand, "--region" without one.
std::string cliName(const Flag& f) {
  std::string n;
  if (!f.shorthand.empty()) n = "-" + f.shorthand + ",";
  return n + "--" + f.name;
}

void bindOption(CLI::App& app, const FlagPtr& f, std::vector<std::pair<CLI::Option*, FlagPtr>>& bound) {
  CLI::Option* opt = nullptr;
  switch (f->kind) {
    case Flag::Kind::String:
      // The void pointer is cast to the type that matches kind; the FlagSet methods store that
      // pairing.
      opt = app.add_option(cliName(*f), *static_cast<std::string*>(f->value));
      break;
    case Flag::Kind::Bool:
      opt = app.add_flag(cliName(*f), *static_cast<bool*>(f->value));
      break;
    case Flag::Kind::StringSlice: {
      auto* p = static_cast<std::vector<std::string>*>(f->value);
      // Values add up over repeats, each one split at commas.
      opt = app.add_option_function<std::vector<std::string>>(
          cliName(*f), [p, first = std::make_shared<bool>(true)](const std::vector<std::string>& vals) {
            // The shared first marker clears the default only on the first callback, so given
            // values replace the default list and later repeats append to it.
            if (*first) p->clear();
            *first = false;
            p->insert(p->end(), vals.begin(), vals.end());
          });
      opt->delimiter(',');
      break;
    }
    case Flag::Kind::Duration: {
      auto* p = static_cast<base::Duration*>(f->value);
      std::string name = f->name;
      // The callback receives the raw text; a parse failure throws FlagValueError worded like Go's
      // flag errors, for example: invalid argument "abc" for "--http-timeout" flag: time: invalid
      // duration "abc".
      opt = app.add_option_function<std::string>(cliName(*f), [p, name](const std::string& v) {
        auto d = base::ParseDuration(v);
        if (!d) {
          throw FlagValueError{base::Sprintf("invalid argument %q for %q flag: %v", v, "--" + name, d.error())};
        }
        *p = *d;
      });
      break;
    }
  }
  // Every other kind keeps the last occurrence, so "-c c1 --cluster=c2" leaves "c2".
  if (f->kind != Flag::Kind::StringSlice) opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // ExecuteContext reads these pairs after parsing to set each flag's changed bit from its
  // option's count.
  bound.emplace_back(opt, f);
}

std::string typeName(const Flag& f) {
  switch (f.kind) {
    case Flag::Kind::String: return "string";
    case Flag::Kind::StringSlice: return "strings";
    case Flag::Kind::Duration: return "duration";
    // Bool flags show no type word in help.
    case Flag::Kind::Bool: return "";
  }
  return "";
}

// True when the default is the kind's zero value, whose "(default ...)" note pflag leaves out of
// help.
bool zeroDefault(const Flag& f) {
  switch (f.kind) {
    case Flag::Kind::String: return f.defValue.empty();
    case Flag::Kind::Bool: return f.defValue == "false";
    case Flag::Kind::StringSlice: return f.defValue == "[]";
    case Flag::Kind::Duration: return f.defValue == "0s";
  }
  return true;
}

// Flag lines as pflag prints them: sorted by name, usage aligned in one column.
std::string flagUsages(std::vector<FlagPtr> flags) {
  std::sort(flags.begin(), flags.end(), [](const FlagPtr& a, const FlagPtr& b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (const auto& f : flags) {
    // Flags without a shorthand are indented six spaces, so their "--" lines up with "-c, --"
    // lines.
    std::string left = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    std::string t = typeName(*f);
    if (!t.empty()) left += " " + t;
    maxlen = std::max(maxlen, left.size());
    std::string right = f->usage;
    if (!zeroDefault(*f)) {
      // Only string defaults are quoted; others print raw, as in "(default 2m0s)" or "(default
      // true)".
      right += f->kind == Flag::Kind::String ? " (default " + base::Quote(f->defValue) + ")"
                                             : " (default " + f->defValue + ")";
    }
    lines.emplace_back(left, right);
  }
  std::string out;
  for (const auto& [left, right] : lines) {
    // Every usage starts three spaces past the longest left column.
    out += left + std::string(maxlen - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

// Made only for help text; the parser's -h,--help options are added separately in ExecuteContext.
FlagPtr helpFlag(const std::string& cmdName) {
  auto f = std::make_shared<Flag>();
  f->name = "help";
  f->shorthand = "h";
  f->usage = "help for " + cmdName;
  f->kind = Flag::Kind::Bool;
  f->defValue = "false";
  return f;
}

}  // namespace

void FlagSet::String(std::string* p, const std::string& name, const std::string& shorthand, const std::string& def,
                     const std::string& usage) {
  *p = def;
  // The aggregate's fields are, in order: name, shorthand, usage, kind, value pointer, default
  // text, changed.
  flags_.push_back(std::make_shared<Flag>(Flag{name, shorthand, usage, Flag::Kind::String, p, def, false}));
}

void FlagSet::Bool(bool* p, const std::string& name, const std::string& shorthand, bool def,
                   const std::string& usage) {
  *p = def;
  flags_.push_back(
      std::make_shared<Flag>(Flag{name, shorthand, usage, Flag::Kind::Bool, p, def ? "true" : "false", false}));
}

void FlagSet::StringSlice(std::vector<std::string>* p, const std::string& name, const std::vector<std::string>& def,
                          const std::string& usage) {
  *p = def;
  std::string text = "[";
  // The default text is "[a,b]", or "[]" for an empty list, which zeroDefault treats as no
  // default.
  for (size_t i = 0; i < def.size(); ++i) text += (i ? "," : "") + def[i];
  text += "]";
  flags_.push_back(std::make_shared<Flag>(Flag{name, "", usage, Flag::Kind::StringSlice, p, text, false}));
}

void FlagSet::Duration(base::Duration* p, const std::string& name, base::Duration def, const std::string& usage) {
  *p = def;
  flags_.push_back(std::make_shared<Flag>(
      Flag{name, "", usage, Flag::Kind::Duration, p, base::FormatDuration(def), false}));
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& f : other.flags_) {
    // The first flag with a given name wins; added flags share the same Flag object, so its
    // changed bit is seen through both sets.
    if (!Lookup(f->name)) flags_.push_back(f);
  }
}

FlagPtr FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f;
  }
  return nullptr;
}

base::Error Command::MarkFlagRequired(const std::string& name) {
  // Only this command's own local and persistent flags are searched, not those inherited from
  // parents.
  if (!flags_.Lookup(name) && !persistent_.Lookup(name)) {
    return base::Errorf("no such flag -%v", name);
  }
  required_.push_back(name);
  return {};
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Children are held by unique_ptr, so their addresses stay fixed as the vector grows and parent
  // pointers and hook captures stay valid.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

const base::Context& Command::Context() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->ctx_) return *c->ctx_;
  }
  // Used when no command up the chain has run ExecuteContext yet.
  static const base::Context bg = base::Context::Background();
  return bg;
}

std::string Command::CommandPath() const {
  // For example "quintor precheck" for the child named precheck under root quintor.
  return parent_ ? parent_->CommandPath() + " " + Use : Use;
}

std::vector<FlagPtr> Command::inheritedFlags() const {
  std::vector<FlagPtr> out;
  // Parents are walked nearest first, so the closest parent's persistent flags come first before
  // sorting.
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_.Flags()) out.push_back(f);
  }
  return out;
}

std::string Command::HelpText() const {
  std::string out;
  // Long is preferred over Short; trailing newlines and spaces are trimmed so exactly one blank
  // line follows.
  std::string desc = Long.empty() ? Short : Long;
  while (!desc.empty() && (desc.back() == '\n' || desc.back() == ' ')) desc.pop_back();
  if (!desc.empty()) out += desc + "\n\n";

  std::vector<const Command*> subs;
  for (const auto& c : children_) subs.push_back(c.get());
  std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Use < b->Use; });

  out += "Usage:";
  // The "[flags]" usage line appears only for a command that can run.
  if (RunE) out += "\n  " + CommandPath() + " [flags]";
  if (!subs.empty()) out += "\n  " + CommandPath() + " [command]";
  if (!Example.empty()) {
    std::string ex = Example;
    while (!ex.empty() && ex.back() == '\n') ex.pop_back();
    out += "\n\nExamples:\n" + ex;
  }
  if (!subs.empty()) {
    // Names are padded to at least 11 characters, plus one space before the short text.
    size_t pad = 11;
    for (const auto* c : subs) pad = std::max(pad, c->Use.size());
    out += "\n\nAvailable Commands:";
    for (const auto* c : subs) out += "\n  " + c->Use + std::string(pad - c->Use.size() + 1, ' ') + c->Short;
  }
  std::vector<FlagPtr> local = flags_.Flags();
  for (const auto& f : persistent_.Flags()) local.push_back(f);
  local.push_back(helpFlag(Use));
  std::string lu = flagUsages(local);
  // The final newline is dropped because sections are joined with "\n\n" and one "\n" is added at
  // the very end.
  lu.pop_back();
  out += "\n\nFlags:\n" + lu;
  auto inherited = inheritedFlags();
  if (!inherited.empty()) {
    std::string gu = flagUsages(inherited);
    gu.pop_back();
    out += "\n\nGlobal Flags:\n" + gu;
  }
  if (!subs.empty()) {
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

base::Error Command::run(Command& target, const std::vector<std::string>& positional, bool help) {
  // The parser's order: help, then the root's pre-run, the command's own
  // pre-run, the required-flag check and the run hook.
  if (help || !target.RunE) {
    // Help and commands without RunE only print help; no hook runs.
    base::Print(target.HelpText());
    return {};
  }
  // Only the nearest command up the chain with a PersistentPreRunE runs it, with the target
  // command as argument; ancestors above it are skipped.
  for (Command* c = &target; c; c = c->parent_) {
    if (c->PersistentPreRunE) {
      if (base::Error e = c->PersistentPreRunE(target, positional)) return e;
      break;
    }
  }
  if (target.PreRunE) {
    if (base::Error e = target.PreRunE(target, positional)) return e;
  }
  std::vector<std::string> missing;
  for (const auto& name : target.required_) {
    FlagPtr f = target.flags_.Lookup(name);
    if (!f) f = target.persistent_.Lookup(name);
    // Names are quoted and listed in the order they were marked: "cluster", "region".
    if (f && !f->changed) missing.push_back(base::Quote(name));
  }
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    return base::Errorf("required flag(s) %s not set", list);
  }
  return target.RunE(target, positional);
}

base::Error Command::ExecuteContext(const base::Context& ctx, const std::vector<std::string>& args) {
  // Stored on this command, so Context() on any descendant finds it through the parent chain.
  ctx_ = std::make_shared<base::Context>(ctx);

  // The parser's own help command: "help [command]".
  bool hasHelpCmd = std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->Use == "help"; });
  // The help command is added only when there are children and none is named help; a second
  // ExecuteContext finds the first one and adds none.
  if (!children_.empty() && !hasHelpCmd) {
    auto help = std::make_unique<Command>();
    help->Use = "help";
    help->Short = "Help about any command";
    help->Long =
        "Help provides help for any command in the application.\n"
        "Simply type " + Use + " help [path to command] for full details.";
    // The words are walked down from this command; at the first unknown word the topic message and
    // the help of the deepest match are printed, still without an error.
    help->RunE = [this](Command&, const std::vector<std::string>& names) -> base::Error {
      Command* c = this;
      for (const auto& n : names) {
        auto it = std::find_if(c->children_.begin(), c->children_.end(), [&](auto& ch) { return ch->Use == n; });
        if (it == c->children_.end()) {
          base::Print(base::Sprintf("Unknown help topic %v\n", std::vector<std::string>{names}));
          base::Print(c->HelpText());
          return {};
        }
        c = it->get();
      }
      base::Print(c->HelpText());
      return {};
    };
    AddCommand(std::move(help));
  }

  CLI::App app{"", Use};
  // With no arguments this removes CLI11's own help flag, so -h is an ordinary flag that run
  // handles.
  app.set_help_flag();
  // Unknown arguments are kept in remaining() instead of failing, so the loop below can word the
  // errors as pflag does.
  app.allow_extras();
  // One command per invocation: words after it are its positional arguments.
  app.require_subcommand(0, 1);
  bool rootHelp = false;
  app.add_flag("-h,--help", rootHelp);
  std::vector<std::pair<CLI::Option*, FlagPtr>> bound;
  for (const auto& f : persistent_.Flags()) bindOption(app, f, bound);
  for (const auto& f : flags_.Flags()) bindOption(app, f, bound);

  struct Sub {
    CLI::App* app;
    Command* cmd;
    // Shared pointers keep the targets of CLI11's bindings at fixed addresses while Sub values are
    // copied into the vector.
    std::shared_ptr<bool> help;
    std::shared_ptr<std::vector<std::string>> positional;
  };
  std::vector<Sub> subs;
  for (const auto& child : children_) {
    Sub s{app.add_subcommand(child->Use, child->Short), child.get(), std::make_shared<bool>(false),
          std::make_shared<std::vector<std::string>>()};
    // Fallthrough lets options of the root, such as persistent flags, appear after the command
    // name.
    s.app->fallthrough();
    s.app->set_help_flag();
    s.app->add_flag("-h,--help", *s.help);
    for (const auto& f : child->flags_.Flags()) bindOption(*s.app, f, bound);
    for (const auto& f : child->persistent_.Flags()) bindOption(*s.app, f, bound);
    s.app->add_option("args", *s.positional);
    if (child->Use == "help") s.app->prefix_command();
    subs.push_back(s);
  }

  auto fail = [&](const base::Error& err, bool usageHint) {
    std::string text = "Error: " + err.Message() + "\n";
    if (usageHint) text += "Run '" + CommandPath() + " --help' for usage.\n";
    base::PrintErr(text);
    return err;
  };

  // The vector form of CLI11's parse consumes arguments from the back, so they are passed in
  // reverse.
  std::vector<std::string> argv(args.rbegin(), args.rend());
  try {
    app.parse(argv);
  } catch (const FlagValueError& e) {
    return fail(base::Error::New(e.message), false);
  } catch (const CLI::ArgumentMismatch& e) {
    std::string what = e.what();
    // The text up to the first colon is kept, which gives "flag needs an argument: --cluster" for
    // a value-less --cluster.
    return fail(base::Error::New("flag needs an argument: " + what.substr(0, what.find(':'))), false);
  } catch (const CLI::ParseError& e) {
    return fail(base::Error::New(e.what()), false);
  }
  // Set only after parsing: a count above zero means the flag was given, which the required-flag
  // check in run relies on.
  for (auto& [opt, f] : bound) f->changed = opt->count() > 0;

  Sub* selected = nullptr;
  for (auto& s : subs) {
    // require_subcommand(0, 1) allows at most one parsed subcommand.
    if (s.app->parsed()) selected = &s;
  }
  for (const std::string& extra : app.remaining()) {
    // "--nope=1" reports "unknown flag: --nope"; "-x" reports "unknown shorthand flag: 'x' in -x";
    // a bare word with no command selected reports an unknown command along with the usage hint.
    if (extra.rfind("--", 0) == 0) {
      return fail(base::Error::New("unknown flag: " + extra.substr(0, extra.find('='))), false);
    }
    if (extra.size() > 1 && extra[0] == '-') {
      return fail(base::Errorf("unknown shorthand flag: '%s' in %s", extra.substr(1, 1), extra), false);
    }
    if (!selected) return fail(base::Errorf("unknown command %q for %q", extra, CommandPath()), true);
  }

  // Help is shown when either the subcommand's or the root's -h was given.
  base::Error err = selected ? run(*selected->cmd, *selected->positional, *selected->help || rootHelp)
                             : run(*this, {}, rootHelp);
  // Hook and required-flag errors are printed without the usage hint, then returned.
  if (err) fail(err, false);
  return err;
}

}  // namespace cli
