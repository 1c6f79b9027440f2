// The PowerShell completion script, written from the completion model.
#include <string>
#include <vector>

#include "cli/completion_model.hpp"

namespace vexa_cli::completion {
namespace {

// Single-quoted word for PowerShell: a quote is doubled, and PowerShell also takes the typographic
// single quotes (U+2018 to U+201B) as quote characters.
std::string powershell_quoted(std::string_view text) {
  std::string out = replace_all(text, "'", "''");
  for (std::string_view q : {"\u2018", "\u2019", "\u201A", "\u201B"})
    out = replace_all(out, q, std::string(q) + std::string(q));
  return "'" + out + "'";
}

// An array of candidates, one a line; the help text doubles as the tooltip, which must not be empty.
std::string powershell_candidates(const std::vector<Candidate>& candidates, const std::string& indent) {
  if (candidates.empty()) return "@()";
  std::string s = "@(\n";
  for (const auto& c : candidates)
    s += indent + "    @{ Text = " + powershell_quoted(c.text) +
         "; Help = " + powershell_quoted(c.help.empty() ? c.text : c.help) + " }\n";
  return s + indent + ")";
}

std::string powershell_scope(const Scope& sc, const std::vector<std::vector<Candidate>>& positionals, bool many) {
  const std::string in = "            ";
  std::string s = "        @{\n";
  s += in + "Names = @(" + quoted_list(sc.names, powershell_quoted, ", ") + ")\n";
  std::string value_options;
  for (const auto& o : *sc.options) {
    if (!o.takes_value) continue;
    value_options += in + "    @{\n";
    value_options += in + "        Forms = @(" + quoted_list(o.forms(), powershell_quoted, ", ") + ")\n";
    value_options += in + "        Choices = " + powershell_candidates(o.values, in + "        ") + "\n";
    value_options += in + "    }\n";
  }
  s += in + "ValueOptions = @(" + (value_options.empty() ? "" : "\n" + value_options + in) + ")\n";
  s += in + "Options = " + powershell_candidates(option_words(*sc.options), in) + "\n";
  s += in + "Positionals = @(";
  for (const auto& values : positionals)
    s += "\n" + in + "    @{ Choices = " + powershell_candidates(values, in + "    ") + " }";
  s += (positionals.empty() ? "" : "\n" + in) + ")\n";
  s += in + "Many = " + (many ? "$true" : "$false") + "\n";
  s += "        }";
  return s;
}

}  // namespace

std::string powershell_script(const ProgramModel& p) {
  std::string s;
  s += "# Completion of " + p.name + " for PowerShell, generated from its command grammar.\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + powershell_quoted(p.name) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    # Each scope (the program itself first, then each subcommand): the names that select it, the\n";
  s += "    # options that take a value with their value sets, every option word, the value sets of the\n";
  s += "    # positional arguments and whether the last one repeats. Words compare case-sensitively.\n";
  s += "    $scopes = @(\n";
  const auto all = scopes(p);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::vector<Candidate>> positionals;
    bool many = false;
    if (i == 0) {
      positionals.push_back(p.command_words());
    } else {
      for (const auto& pos : *all[i].positionals) positionals.push_back(pos.values);
      many = !all[i].positionals->empty() && all[i].positionals->back().many;
    }
    s += powershell_scope(all[i], positionals, many) + (i + 1 < all.size() ? ",\n" : "\n");
  }
  s += "    )\n\n";
  s += "    # The words before the one under the cursor, without quotes.\n";
  s += "    $words = @(foreach ($element in $commandAst.CommandElements) {\n";
  s += "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n";
  s += "        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {\n";
  s += "            $element.Value\n";
  s += "        } else {\n";
  s += "            $element.Extent.Text\n";
  s += "        }\n";
  s += "    })\n\n";
  s += "    $current = [string]$wordToComplete\n";
  s += "    $scope = $scopes[0]\n";
  s += "    $pending = $null\n";
  s += "    $ended = $false\n";
  s += "    $count = 0\n";
  s += "    for ($i = 1; $i -lt $words.Count; $i++) {\n";
  s += "        $word = [string]$words[$i]\n";
  s += "        if ($null -ne $pending) {\n";
  s += "            $pending = $null\n";
  s += "        } elseif (-not $ended -and $scope -ne $scopes[0] -and $word -ceq '--') {\n";
  s += "            $ended = $true\n";
  s += "        } elseif (-not $ended -and $word.Length -gt 1 -and $word.StartsWith('-')) {\n";
  s += "            foreach ($option in $scope.ValueOptions) {\n";
  s += "                if ($option.Forms -ccontains $word) { $pending = $option }\n";
  s += "            }\n";
  s += "        } elseif ($scope -eq $scopes[0]) {\n";
  s += "            $next = $null\n";
  s += "            foreach ($candidate in $scopes) {\n";
  s += "                if ($candidate -ne $scopes[0] -and $candidate.Names -ccontains $word) { $next = $candidate }\n";
  s += "            }\n";
  s += "            if ($null -eq $next) { return }\n";
  s += "            $scope = $next\n";
  s += "        } else {\n";
  s += "            $count++\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    $offered = @()\n";
  s += "    $type = [System.Management.Automation.CompletionResultType]::ParameterValue\n";
  s += "    if ($null -ne $pending) {\n";
  s += "        $offered = $pending.Choices\n";
  s += "    } elseif (-not $ended -and $current.StartsWith('-')) {\n";
  s += "        $offered = $scope.Options\n";
  s += "        $type = [System.Management.Automation.CompletionResultType]::ParameterName\n";
  s += "    } elseif ($count -lt $scope.Positionals.Count) {\n";
  s += "        $offered = $scope.Positionals[$count].Choices\n";
  s += "    } elseif ($scope.Many -and $scope.Positionals.Count -gt 0) {\n";
  s += "        $offered = $scope.Positionals[-1].Choices\n";
  s += "    } elseif (-not $ended) {\n";
  s += "        $offered = $scope.Options\n";
  s += "        $type = [System.Management.Automation.CompletionResultType]::ParameterName\n";
  s += "    }\n";
  s += "    foreach ($candidate in $offered) {\n";
  s += "        if ($candidate.Text.StartsWith($current, [System.StringComparison]::Ordinal)) {\n";
  s += "            [System.Management.Automation.CompletionResult]::new($candidate.Text, $candidate.Text, $type, "
       "$candidate.Help)\n";
  s += "        }\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace vexa_cli::completion
