/*
 * Turns a command grammar into completion scripts for bash, fish and zsh. The grammar is flattened
 * into levels, and the helpers derive from them which words an option takes, where its values come
 * from and which options it rules out. Each shell's function writes these as tables in its own
 * syntax, then a fixed walk that rereads the typed words, follows command names into a path and
 * looks the tables up by it. File names and profiles are found only while completing; the rest is
 * fixed at generation. A change to a key's form must be made in the helpers and in the walks
 * together.
 */
#include "completions.hpp"

#include <map>
#include <string_view>
#include <vector>

#include "levels.hpp"

namespace velk::doc {
namespace {

using roomdeck::CommandDoc;
using roomdeck::GrammarDoc;
using roomdeck::OptionDoc;

// Every generated script keys its tables by the path of command names, starting with the
// program's name.
std::string key_of(const GrammarDoc& grammar, const Level& level) {
  // For a program prog, the top level has the key "prog" and the path "profiles list" has "prog
  // profiles list". The walks build the same string by adding a space and each command word, so
  // the separator must stay one space.
  return level.path.empty() ? grammar.program : grammar.program + " " + level.path;
}

// The shells split the result at spaces again, so a word that holds a space would come out as two.
// An empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Single-quoted for bash, zsh and fish alike: none of them treats anything inside as
// special except the quote itself (fish also the backslash).
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes in bash, so the text is closed, an escaped
      // quote added and the text opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// fish reads a backslash before a quote or another backslash as an escape even inside single
// quotes, so both get one: it's becomes 'it\'s' and a\b becomes 'a\\b'.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The help "Write to" with the value name FILE gives "Write to FILE"; when only one of the two is
// there, it stands without a space.
std::string option_help(const OptionDoc& option) {
  std::string help = option.help;
  if (!option.value_name.empty())
    help = help.empty() ? option.value_name : help + " " + option.value_name;
  return help;
}

// Where the values of an option come from, by its value name, which the grammar gives
// every value of that kind: file names (and "-" for standard input), or the profiles the
// running proxy lists. Any other value is the user's to type.
std::string_view source_of(const OptionDoc& option) {
  // The order matters: a fixed set of choices wins over the value name, so an option with choices
  // offers them even if its value name is that of a path. The views returned are of literals and
  // outlive the option.
  if (!option.choices.empty()) return "words";
  if (option.lists_fields) return "fields";
  if (option.value_name == "<PATH>") return "files";
  if (option.value_name == "<PROFILE>") return "profiles";
  // An empty view makes sources leave the option out. bash and fish then offer nothing for its
  // value, and zsh shows a hint that a value is expected.
  return {};
}

// Every option with a source, under each of its names.
std::map<std::string, std::string_view> sources(const std::vector<Level>& levels) {
  // Keyed by the option's name alone, without the level, so a name must have the same source
  // wherever it appears; the last level to give one wins. The map's sorted order also fixes the
  // order of the rows in the scripts.
  std::map<std::string, std::string_view> out;
  for (const auto& level : levels) {
    for (const auto& option : level.options) {
      if (source_of(option).empty()) continue;
      for (const auto& name : names_of(option)) out[name] = source_of(option);
    }
  }
  return out;
}

// The values of an option with a fixed set on a level ("words" and "fields" sources), by
// the level's key and the option's name: -o's formats, the fields of the command.
std::map<std::string, std::string> words_of(const GrammarDoc& grammar,
                                            const std::vector<Level>& levels) {
  std::map<std::string, std::string> out;
  for (const auto& level : levels) {
    for (const auto& option : level.options) {
      // The fields belong to the command, not to the option, so an option such as --fields can
      // have other words on another level. That is why this table's key holds the level as well.
      const std::vector<std::string>& words =
          option.lists_fields ? level.command->fields : option.choices;
      if (words.empty()) continue;
      for (const auto& name : names_of(option)) {
        // For the level "prog profiles list" and the option --fields the key is "prog profiles
        // list --fields". The bash and zsh walks look it up in this form; fish_completion splits
        // it at the last space.
        out[key_of(grammar, level) + " " + name] = joined(words);
      }
    }
  }
  return out;
}

std::vector<std::string> command_names(const CommandDoc& command) {
  std::vector<std::string> names;
  for (const auto& sub : command.subcommands) names.push_back(sub.name);
  return names;
}

// What giving an option rules out: itself under all its names unless it counts, and the
// options it conflicts with under all theirs.
std::map<std::string, std::vector<std::string>> exclusions(const std::vector<Level>& levels) {
  // Gathered over all levels first, because a conflict names the other option by its long name and
  // may point to one met only on a later level.
  std::map<std::string, std::vector<std::string>> by_long;
  for (const auto& level : levels) {
    for (const auto& option : level.options) by_long[option.long_name] = names_of(option);
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& level : levels) {
    for (const auto& option : level.options) {
      // Take -o and --output as names of one option that is not repeatable and conflicts with
      // --json: each of the two gets a list of -o, --output and --json. A repeatable option leaves
      // out its own names, so it is offered again after use.
      std::vector<std::string> excluded;
      if (!option.repeatable) excluded = names_of(option);
      std::vector<std::string> ruled_out = option.conflicts;
      ruled_out.insert(ruled_out.end(), option.one_of.begin(), option.one_of.end());
      for (const auto& other : ruled_out) {
        // A long name that no level has gets an empty entry here and so adds nothing.
        const auto& names = by_long[other];
        excluded.insert(excluded.end(), names.begin(), names.end());
      }
      // Each name gets a row even when its list is empty, and a name found on several levels keeps
      // the list of the last one.
      for (const auto& name : names_of(option)) out[name] = excluded;
    }
  }
  return out;
}

// The walk, in bash, over the tables below it; shared in spirit by the other two shells.
// The profiles are asked of the running proxy, briefly and quietly: a proxy that is not
// there, or slow, offers nothing rather than an error on the terminal or a wait.
constexpr std::string_view kBashWalk = R"WALK(
  local cur=${COMP_WORDS[COMP_CWORD]} path=$__P help_target="" in_help=0 skip=0 valued=""
  local i w name used=" "
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((skip)); then skip=0; continue; fi
    # With '=' in COMP_WORDBREAKS, --name=value arrives as three words.
    if [[ $w == "=" ]]; then skip=1; valued=${COMP_WORDS[i - 1]}; continue; fi
    if [[ $w == -* ]]; then
      name=${w%%=*}
      used+="$name "
      if [[ $w != *=* && ${__V[$path]} == *" $name "* && ${COMP_WORDS[i + 1]} != "=" ]]; then
        skip=1
        valued=$name
      fi
      continue
    fi
    if ((in_help)); then
      if [[ " ${__C[$help_target]} " == *" $w "* && $w != help ]]; then
        help_target+=" $w"
      fi
    elif [[ " ${__C[$path]} " == *" $w "* ]]; then
      path+=" $w"
      if [[ -n ${__H[$path]-} ]]; then in_help=1; help_target=${path% *}; fi
    fi
  done
  COMPREPLY=()
  # The value of an option: from its source, or the user's to type.
  if ((skip)) || [[ $cur == "=" || $cur == *=* ]]; then
    local prefix=$cur lead="" f line re='^[[:space:]]*"([^"\\]*)",?$'
    if [[ $cur == "=" ]]; then
      valued=${COMP_WORDS[COMP_CWORD - 1]} prefix=""
    elif ((!skip)); then
      valued=${cur%%=*} lead=${cur%%=*}= prefix=${cur#*=}
    fi
    case ${__S[$valued]-} in
      files)
        compopt -o filenames 2>/dev/null
        [[ -z $prefix || $prefix == - ]] && COMPREPLY+=("$lead-")
        while IFS= read -r f; do COMPREPLY+=("$lead$f"); done < <(compgen -f -- "$prefix")
        ;;
      words | fields)
        # A list of fields: the last one after its comma.
        local head="" part=$prefix
        if [[ ${__S[$valued]} == fields && $prefix == *,* ]]; then
          head=${prefix%,*}, part=${prefix##*,}
        fi
        for f in ${__W["$path $valued"]-}; do
          [[ $f == "$part"* ]] && COMPREPLY+=("$lead$head$f")
        done
        ;;
      profiles)
        while IFS= read -r line; do
          [[ $line =~ $re ]] || continue
          [[ ${BASH_REMATCH[1]} == "$prefix"* ]] && COMPREPLY+=("$lead${BASH_REMATCH[1]}")
        done < <(command "$__P" --timeout 0.5 profiles list --json </dev/null 2>/dev/null)
        ;;
    esac
    return 0
  fi
  local words="" excluded=" " o
  if [[ $cur != -* ]] && ((in_help)); then
    for o in ${__C[$help_target]}; do [[ $o == help ]] || words+="$o "; done
  elif [[ $cur != -* && -n ${__C[$path]} ]]; then
    words=${__C[$path]}
  else
    for o in $used; do excluded+="${__X[$o]-} "; done
    for o in ${__O[$path]}; do [[ $excluded == *" $o "* ]] || words+="$o "; done
  fi
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
)WALK";

}  // namespace

// Writes the tables first, then one function that binds short names to them and runs the walk,
// then the line that ties the function to the program. The program's name becomes part of shell
// variable names, so it must hold only letters, digits and underscores.
std::string bash_completion(const GrammarDoc& grammar) {
  const auto levels = levels_of(grammar);
  const std::string fn = "_" + grammar.program;
  const std::string var = "_" + grammar.program + "_";
  std::string out = "# bash completion for " + grammar.program + "; generated from its grammar.\n";
  auto table = [&](std::string_view suffix, auto&& value_of) {
    // -g makes the table global even when the script is sourced from inside a function; the
    // completion function still needs it after that one has returned.
    out += "declare -gA " + var + std::string{suffix} + "=(\n";
    for (const auto& level : levels) {
      // A level with no value gets no row. The walk reads a missing key as an empty string, so the
      // two look the same to it.
      const std::string value = value_of(level);
      if (!value.empty())
        out += "  [" + quoted(key_of(grammar, level)) + "]=" + quoted(value) + "\n";
    }
    out += ")\n";
  };
  table("commands", [](const Level& l) { return joined(command_names(*l.command)); });
  table("options", [](const Level& l) {
    std::vector<std::string> names;
    for (const auto& o : l.options) {
      for (const auto& n : names_of(o)) names.push_back(n);
    }
    return joined(names);
  });
  // Only options that take a value are listed, since the walk must skip the word after them: in
  // "prog --timeout 5 profiles" the 5 must not be taken for a command.
  table("values", [](const Level& l) {
    std::vector<std::string> names;
    for (const auto& o : l.options) {
      if (o.value_name.empty()) continue;
      for (const auto& n : names_of(o)) names.push_back(n);
    }
    // The walk looks for a name with a space on each side, so that only whole names match; without
    // the outer spaces the first and the last name would not be found.
    return names.empty() ? std::string{} : " " + joined(names) + " ";
  });
  // Marks a level whose arguments are command names themselves, such as help. On reaching "prog
  // help" the walk drops the last word and follows the next ones from "prog", so "prog help
  // profiles" goes on to offer the commands below profiles.
  table("help", [](const Level& l) { return names_commands(*l.command) ? std::string{"1"} : ""; });
  out += "declare -gA " + var + "sources=(\n";
  for (const auto& [name, source] : sources(levels)) {
    out += "  [" + quoted(name) + "]=" + quoted(source) + "\n";
  }
  out += ")\n";
  out += "declare -gA " + var + "words=(\n";
  for (const auto& [key, words] : words_of(grammar, levels)) {
    out += "  [" + quoted(key) + "]=" + quoted(words) + "\n";
  }
  out += ")\n";
  out += "declare -gA " + var + "excludes=(\n";
  for (const auto& [name, excluded] : exclusions(levels)) {
    out += "  [" + quoted(name) + "]=" + quoted(joined(excluded)) + "\n";
  }
  out += ")\n\n" + fn + "() {\n";
  // The namerefs give the walk fixed names for tables whose real names hold the program's, so its
  // text is the same for any grammar. They and __P must come before the walk, which reads them.
  out += "  local -n __C=" + var + "commands __O=" + var + "options __V=" + var +
         "values __H=" + var + "help __X=" + var + "excludes __S=" + var + "sources __W=" + var +
         "words\n";
  out += "  local __P=" + quoted(grammar.program) + "\n";
  std::string walk{kBashWalk};
  // Drops the line break that opens the literal. With = among bash's word breaks, --fields=id,na
  // arrives as --fields, = and id,na; the walk keeps "id," as the head, matches "na" against the
  // fields and offers id,name.
  out += walk.substr(1);
  out += "}\ncomplete -F " + fn + " " + grammar.program + "\n";
  return out;
}

// fish: the tables as functions of the path, then the walk.
std::string fish_completion(const GrammarDoc& grammar) {
  const auto levels = levels_of(grammar);
  // The functions' names start with this, as in __prog_commands. fish has no associative arrays,
  // so each table becomes a function that prints the row for its argument.
  const std::string p = "__" + grammar.program + "_";
  std::string out = "# fish completion for " + grammar.program + "; generated from its grammar.\n";
  // Prints "name<TAB>help" for each command below the level.
  out += "function " + p + "commands\n  switch $argv[1]\n";
  for (const auto& level : levels) {
    // A level left out prints nothing, which the walk reads as having no commands.
    if (level.command->subcommands.empty()) continue;
    out += "    case " + fish_quoted(key_of(grammar, level)) + "\n";
    for (const auto& sub : level.command->subcommands) {
      out +=
          "      printf '%s\\t%s\\n' " + fish_quoted(sub.name) + " " + fish_quoted(sub.help) + "\n";
    }
  }
  out += "  end\nend\n";
  // Prints "name<TAB>takes a value (0 or 1)<TAB>help" for each option of the level.
  out += "function " + p + "options\n  switch $argv[1]\n";
  for (const auto& level : levels) {
    out += "    case " + fish_quoted(key_of(grammar, level)) + "\n";
    for (const auto& option : level.options) {
      for (const auto& name : names_of(option)) {
        // The walk splits each line at its tabs: the second part tells it whether to skip the next
        // word, and the third is shown as the description. A help text must therefore hold no tab
        // or line break.
        out += "      printf '%s\\t%s\\t%s\\n' " + fish_quoted(name) + " " +
               (option.value_name.empty() ? "0" : "1") + " " + fish_quoted(option_help(option)) +
               "\n";
      }
    }
  }
  out += "  end\nend\n";
  out += "function " + p + "excludes\n  switch $argv[1]\n";
  for (const auto& [name, excluded] : exclusions(levels)) {
    if (excluded.empty()) continue;
    out += "    case " + fish_quoted(name) + "\n      echo " + joined(excluded) + "\n";
  }
  out += "  end\nend\n";
  out += "function " + p + "source\n  switch $argv[1]\n";
  for (const auto& [name, source] : sources(levels)) {
    out += "    case " + fish_quoted(name) + "\n      echo " + std::string{source} + "\n";
  }
  out += "  end\nend\n";
  out += "function " + p + "words\n  switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& [key, words] : words_of(grammar, levels)) {
    // An option name holds no space, so the last space parts it from the level: "prog profiles
    // list --fields" becomes "prog profiles list|--fields", the form the switch above builds from
    // its two arguments.
    const auto space = key.rfind(' ');
    // The words go out unquoted, so that printf gets each as an argument of its own and prints it
    // on its own line, as the walk's loop expects.
    out += "    case " + fish_quoted(key.substr(0, space) + "|" + key.substr(space + 1)) +
           "\n      printf '%s\\n' " + words + "\n";
  }
  out += "  end\nend\n";
  out += "function " + p + "names_commands\n  switch $argv[1]\n";
  for (const auto& level : levels) {
    // This table answers by status alone: 0 for a level like help, and 1 from the function's last
    // line for the others, so the walk can use it as a condition.
    if (names_commands(*level.command))
      out += "    case " + fish_quoted(key_of(grammar, level)) + "\n      return 0\n";
  }
  out += "  end\n  return 1\nend\n";
  out += "function " + p + "complete\n";
  // The finished words before the cursor and, apart from them, the one being typed. The walk
  // starts at the second word, since the first is the program.
  out += "  set -l words (commandline -opc)\n  set -l cur (commandline -ct)\n";
  out += "  set -l path " + fish_quoted(grammar.program) + "\n";
  out += "  set -l program " + fish_quoted(grammar.program) + "\n";
  // The walk has @P@ where the prefix of the functions goes, and its last "end" closes the
  // function opened above. The literal needs its FISH delimiter because the pattern for profile
  // names holds a closing parenthesis followed by a double quote, which would end a plain raw
  // string. Candidates are whole words: for --fields=id,na the walk prints --fields=id,name and
  // not just the part after the comma.
  out += R"FISH(  set -l valued
  set -l help_target
  set -l in_help 0
  set -l skip 0
  set -l used
  for w in $words[2..-1]
    if test $skip = 1
      set skip 0
      continue
    end
    if string match -q -- '-*' $w
      set -l name (string split -m1 = -- $w)[1]
      set -a used $name
      if not string match -q -- '*=*' $w
        for line in (@P@options $path)
          set -l f (string split \t -- $line)
          # x: an option name as test's first operand would read as an operator.
          if test "x$f[1]" = "x$name"; and test "$f[2]" = 1
            set skip 1
            set valued $name
          end
        end
      end
      continue
    end
    if test $in_help = 1
      if test "$w" != help; and contains -- $w (@P@commands $help_target | string replace -r '\t.*' '')
        set help_target "$help_target $w"
      end
    else if contains -- $w (@P@commands $path | string replace -r '\t.*' '')
      set path "$path $w"
      if @P@names_commands $path
        set in_help 1
        set help_target (string replace -r ' [^ ]*$' '' -- $path)
      end
    end
  end
  # The value of an option: from its source, or the user's to type.
  if test $skip = 1; or string match -q -- '*=*' $cur
    set -l lead
    set -l prefix $cur
    if test $skip = 0
      set -l parts (string split -m1 = -- $cur)
      set valued $parts[1]
      set lead "$valued="
      set prefix "$parts[2]"
    end
    switch (@P@source $valued)
      case files
        if test -z "$prefix"; or test "$prefix" = -
          printf '%s\n' "$lead-"
        end
        for f in (__fish_complete_path $prefix)
          printf '%s\n' "$lead$f"
        end
      case words fields
        # A list of fields: the last one after its comma.
        set -l head
        set -l part $prefix
        if test (@P@source $valued) = fields; and string match -q -- '*,*' $prefix
          set head (string replace -r '[^,]*$' '' -- $prefix)
          set part (string replace -r '^.*,' '' -- $prefix)
        end
        for f in (@P@words "$path" $valued)
          if string match -q -- "$part*" $f
            printf '%s\n' "$lead$head$f"
          end
        end
      case profiles
        set -l listed (command $program --timeout 0.5 profiles list --json </dev/null 2>/dev/null)
        for name in (string match -r -g '^\s*"([^"\\\\]*)",?$' -- $listed)
          if string match -q -- "$prefix*" $name
            printf '%s\n' "$lead$name"
          end
        end
    end
    return 0
  end
  if test $in_help = 1; and not string match -q -- '-*' $cur
    @P@commands $help_target | string match -v -r '^help\t' | string match -- "$cur*"
    return 0
  end
  set -l commands (@P@commands $path)
  if not string match -q -- '-*' $cur; and test (count $commands) -gt 0
    printf '%s\n' $commands | string match -- "$cur*"
    return 0
  end
  set -l excluded
  for name in $used
    set -a excluded (@P@excludes $name | string split ' ')
  end
  for line in (@P@options $path)
    set -l f (string split \t -- $line)
    if not contains -- $f[1] $excluded; and string match -q -- "$cur*" $f[1]
      printf '%s\t%s\n' $f[1] $f[3]
    end
  end
end
)FISH";
  // -f keeps fish's own file names out, so paths come only from the walk, and -k keeps the
  // candidates in the order they are printed.
  out += "complete -c " + grammar.program + " -f -k -a '(" + p + "complete)'\n";
  std::string result;
  // Copies the text up to each mark, then the prefix. After the last mark find gives npos, and
  // substr clips the huge count to what remains, so the tail is copied before the loop ends.
  for (std::size_t at = 0;;) {
    auto next = out.find("@P@", at);
    result += out.substr(at, next - at);
    if (next == std::string::npos) break;
    result += p;
    at = next + 3;
  }
  return result;
}

// zsh: the tables as associative arrays local to the function (named apart from zsh's own
// commands, options and path), then the walk; candidates go to compadd with their help
// texts as displays.
std::string zsh_completion(const GrammarDoc& grammar) {
  const auto levels = levels_of(grammar);
  // zsh's completion system reads the #compdef tag from the first line, so nothing may come before
  // it. The file is then loaded as the body of a function, which is why the script can use local
  // without opening one.
  std::string out = "#compdef " + grammar.program + "\n# zsh completion for " + grammar.program +
                    "; generated from its grammar.\n";
  // Filled as lists of keys and values: a quoted key inside a subscript would keep its
  // quotes in zsh.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables;
  for (const auto& level : levels) {
    const std::string key = key_of(grammar, level);
    std::vector<std::string> opts, vals;
    for (const auto& o : level.options) {
      for (const auto& n : names_of(o)) {
        opts.push_back(n);
        if (!o.value_name.empty()) vals.push_back(n);
        // By level and name: two commands may describe one option name differently.
        tables["_desc"].emplace_back(key + " " + n, option_help(o));
      }
    }
    // Empty values are written here too, unlike in bash: as '' they keep the list of keys and
    // values in pairs.
    tables["_cmds"].emplace_back(key, joined(command_names(*level.command)));
    tables["_opts"].emplace_back(key, joined(opts));
    tables["_vals"].emplace_back(key, " " + joined(vals) + " ");
    // The walk tests whether the key exists and not what it holds, so a level that is not like
    // help must have no row at all.
    if (names_commands(*level.command)) tables["_lists"].emplace_back(key, "1");
    for (const auto& sub : level.command->subcommands) {
      // A command's help is found under the level above it: the key "prog profiles" describes the
      // command profiles of prog.
      tables["_desc"].emplace_back(key + " " + sub.name, sub.help);
    }
  }
  for (const auto& [name, excluded] : exclusions(levels)) {
    tables["_excl"].emplace_back(name, joined(excluded));
  }
  for (const auto& [name, source] : sources(levels)) {
    tables["_srcs"].emplace_back(name, std::string{source});
  }
  for (const auto& [key, words] : words_of(grammar, levels)) {
    tables["_words"].emplace_back(key, words);
  }
  for (const auto& [name, entries] : tables) {
    out += "local -A " + name + "\n" + name + "=(\n";
    for (const auto& [key, value] : entries) out += "  " + quoted(key) + " " + quoted(value) + "\n";
    out += ")\n";
  }
  // This line is left open; the line break at the start of the literal below ends it.
  out += "local level=" + quoted(grammar.program) + " program=" + quoted(grammar.program);
  // zsh arrays count from 1, so the loop starts at 2 to pass over the program and stops before
  // CURRENT, the word being typed. Text that is already settled moves to IPREFIX and compadd
  // matches only the rest: --fields=id,na leaves "--fields=id," in IPREFIX and "na" in PREFIX.
  out += R"ZSH(
local help_target='' w name cur=$PREFIX$SUFFIX valued='' 
integer in_help=0 skip=0 i
local -a used candidates displays
for (( i = 2; i < CURRENT; i++ )); do
  w=$words[i]
  if (( skip )); then skip=0; continue; fi
  if [[ $w == -* ]]; then
    name=${w%%=*}
    used+=($name)
    [[ $w != *=* && $_vals[$level] == *" $name "* ]] && { skip=1; valued=$name }
    continue
  fi
  if (( in_help )); then
    [[ $w != help && " $_cmds[$help_target] " == *" $w "* ]] && help_target+=" $w"
  elif [[ " $_cmds[$level] " == *" $w "* ]]; then
    level+=" $w"
    if (( $+_lists[$level] )); then in_help=1; help_target=${level% *}; fi
  fi
done
# The value of an option: from its source, or the user's to type.
if (( skip )) || [[ $cur == *=* ]]; then
  if (( ! skip )); then
    valued=${cur%%=*}
    IPREFIX+="$valued="
    PREFIX=${PREFIX#*=}
  fi
  case $_srcs[$valued] in
    (files)
      compadd -- -
      _files
      ;;
    (words|fields)
      # A list of fields: the last one after its comma.
      if [[ $_srcs[$valued] == fields && $PREFIX == *,* ]]; then
        IPREFIX+="${PREFIX%,*},"
        PREFIX=${PREFIX##*,}
      fi
      compadd -- ${=_words[$level $valued]}
      ;;
    (profiles)
      local line re='^[[:space:]]*"([^"\\]*)",?$'
      local -a listed
      for line in ${(f)"$(command $program --timeout 0.5 profiles list --json </dev/null 2>/dev/null)"}; do
        [[ $line =~ $re ]] && listed+=($match[1])
      done
      compadd -a listed
      ;;
    (*)
      _message -e value 'value'
      return 1
      ;;
  esac
  return 0
fi
local o
if [[ $cur != -* ]] && (( in_help )); then
  for o in ${=_cmds[$help_target]}; do
    [[ $o == help ]] && continue
    candidates+=($o); displays+=("$o  -- $_desc[$help_target $o]")
  done
elif [[ $cur != -* && -n $_cmds[$level] ]]; then
  for o in ${=_cmds[$level]}; do
    candidates+=($o); displays+=("$o  -- $_desc[$level $o]")
  done
else
  local -a excluded
  for o in $used; do excluded+=(${=_excl[$o]}); done
  for o in ${=_opts[$level]}; do
    (( ${excluded[(Ie)$o]} )) && continue
    candidates+=($o); displays+=("$o  -- $_desc[$level $o]")
  done
fi
compadd -l -d displays -a candidates
)ZSH";
  return out;
}

}  // namespace velk::doc
