"""The manual page, the bash completion and the install layout of corvale-cli.

Usage: check_install.py SOURCE_DIR BUILD_DIR CORVALE_CLI HAS_WINDOW

- the manual page renders with groff -man -Tutf8 without a warning, names the
  version --version prints, and documents exactly the options --help lists;
- the completion file passes bash -n, offers every option --help lists, and
  completes the filter and format choices --help names;
- cmake --install into a temporary prefix lays out the programs, the manual
  page, the completion and the desktop entry, and the installed program runs.
"""
import os
import re
import subprocess
import sys
import tempfile

source, build, cli, has_window = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*[a-z0-9]", text))


help_text = run([cli, "--help"]).stdout
help_options = options(help_text)
check({"--height", "--output-dir", "--report", "--version", "--set"} <= help_options, "--help lists the options")
version = run([cli, "--version"]).stdout.strip()
check(re.fullmatch(r"corvale-cli \d+\.\d+\.\d+", version) is not None, "--version: " + version)

# The manual page.
man = os.path.join(source, "docs", "corvale-cli.1")
rendered = run(["groff", "-man", "-Tutf8", "-ww", man])
check(rendered.returncode == 0 and rendered.stderr == "", "groff warnings: " + rendered.stderr)
man_source = open(man, encoding="utf-8").read()
man_text = re.sub(r"\\f[BIRP]", "", man_source).replace("\\-", "-")
check(options(man_text) == help_options,
      "manual page and --help differ: %s" % sorted(options(man_text) ^ help_options))
check('"Corvale %s"' % version.split()[-1] in man_source, "the manual page names version " + version)

# The completion file.
completion = os.path.join(source, "docs", "corvale-cli.bash-completion")
check(run(["bash", "-n", completion]).returncode == 0, "bash -n " + completion)


def complete(*words):
    script = ('source "$1"; shift; COMP_WORDS=(corvale-cli "$@"); COMP_CWORD=$#; _corvale_cli; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    done = run(["bash", "-c", script, "bash", completion] + list(words))
    return set(done.stdout.split())


check(complete("--") == help_options, "completion of --: %s" % sorted(complete("--") ^ help_options))
filters = set(re.search(r"--filter NAME\s+(.*?)\n", help_text).group(1).replace(" or ", ", ").split(", "))
check(complete("--filter", "") == filters, "filters completed: %s vs %s" % (complete("--filter", ""), filters))
check(complete("--mono-format", "") == {"jpg", "png"}, "formats completed")
check(complete("--set", "CFor") == {"CFormat=CJPG", "CFormat=CPNG"}, "--set choices completed")

# The install layout.
with tempfile.TemporaryDirectory() as prefix:
    installed = run(["cmake", "--install", build, "--prefix", prefix])
    check(installed.returncode == 0, "cmake --install: " + installed.stderr)
    expected = ["bin/corvale-cli", "share/man/man1/corvale-cli.1", "share/bash-completion/completions/corvale-cli"]
    if has_window:
        expected += ["bin/corvale", "share/applications/corvale.desktop"]
    for path in expected:
        check(os.path.isfile(os.path.join(prefix, path)), "installed " + path)
    check(run([os.path.join(prefix, "bin/corvale-cli"), "--version"]).stdout.strip() == version,
          "the installed program runs")
    if has_window:
        entry = open(os.path.join(prefix, "share/applications/corvale.desktop")).read()
        check("Exec=corvale %F" in entry and "image/tiff;" in entry and "application/zip;" in entry,
              "the desktop entry opens pages and archives")

for failure in failures:
    print("install: " + failure)
sys.exit(1 if failures else 0)
