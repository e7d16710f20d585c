# The tools' cases: kxbase_tool_test(NAME TOOL STATUS ...), see tools/CMakeLists.txt.

# ---- kxmarkup check
kxbase_tool_test(check_good kxmarkup 0 ARGS check good.xml)
# The problem that stopped a parse is an error, each one the parser read past a warning.
kxbase_tool_test(check_errors kxmarkup 1 ARGS check good.xml bad.xml warn.xml unclosed.xml
  STDERR check_errors.err)
# Problems that do not stop the parse (201, 108) are warnings, which fail unless --warnings-ok.
kxbase_tool_test(check_reported_but_parsed kxmarkup 0 ARGS check --warnings-ok warn.xml
  STDERR check_warn.err)
kxbase_tool_test(check_warnings_fail kxmarkup 1 ARGS check warn.xml STDERR check_warn.err)
kxbase_tool_test(check_empty_document kxmarkup 1 ARGS check good.xml empty.xml
  STDERR check_empty.err)
kxbase_tool_test(check_quiet kxmarkup 1 ARGS -q check bad.xml warn.xml)
kxbase_tool_test(check_quiet_warnings_ok kxmarkup 0 ARGS --quiet --warnings-ok check warn.xml)
kxbase_tool_test(check_unreadable kxmarkup 2 ARGS check missing.xml bad.xml
  STDERR check_unreadable.err)
kxbase_tool_test(check_directory kxmarkup 2 ARGS check . STDERR check_directory.err)
kxbase_tool_test(check_stdin kxmarkup 1 ARGS check - STDIN bad.xml STDERR check_stdin.err)
kxbase_tool_test(check_gbk kxmarkup 0 ARGS --code-page GBK check gbk.xml)
# A name with a drive letter is a file of the current folder, not a path of drive C.
kxbase_tool_test(check_drive_letter_name kxmarkup 1 IN_SCRATCH ARGS check C:bad.xml
  COPY_FROM bad.xml COPY_TO C:bad.xml STDERR check_drive_letter.err)

# Standard XML mode: names with '.', entities of the internal subset.
kxbase_tool_test(check_xml kxmarkup 0 ARGS --xml check standard.xml)
kxbase_tool_test(check_xml_default_mode kxmarkup 1 ARGS check standard.xml
  STDERR check_standard_default.err)

# ---- kxmarkup tree
kxbase_tool_test(tree_good kxmarkup 0 ARGS tree good.xml STDOUT tree_good.out)
kxbase_tool_test(tree_gbk kxmarkup 0 ARGS tree --code-page=GBK gbk.xml STDOUT tree_gbk.out)
kxbase_tool_test(tree_failed kxmarkup 1 ARGS tree bad.xml STDERR tree_bad.err)
kxbase_tool_test(tree_xml kxmarkup 0 ARGS tree --xml standard.xml STDOUT tree_standard.out)

# ---- kxmarkup format
kxbase_tool_test(format_stdout kxmarkup 0 ARGS format good.xml STDOUT format_good.xml)
kxbase_tool_test(format_xml kxmarkup 0 ARGS --xml format standard.xml STDOUT format_standard.xml)
kxbase_tool_test(format_output kxmarkup 0 IN_SCRATCH ARGS format good.xml -o formatted.xml
  COPY_FROM good.xml COPY_TO good.xml OUTPUT formatted.xml EXPECT_OUTPUT format_good.xml)
kxbase_tool_test(format_replaces_output kxmarkup 0 IN_SCRATCH ARGS format --output=out.xml good.xml
  COPY_FROM good.xml previous.txt COPY_TO good.xml out.xml
  OUTPUT out.xml EXPECT_OUTPUT format_good.xml)
kxbase_tool_test(format_in_place kxmarkup 0 IN_SCRATCH ARGS format doc.xml -o doc.xml
  COPY_FROM good.xml COPY_TO doc.xml OUTPUT doc.xml EXPECT_OUTPUT format_good.xml)
# A file that does not parse leaves OUT as it was.
kxbase_tool_test(format_failure_keeps_output kxmarkup 1 IN_SCRATCH ARGS format bad.xml -o out.xml
  COPY_FROM bad.xml previous.txt COPY_TO bad.xml out.xml STDERR format_bad.err
  OUTPUT out.xml EXPECT_OUTPUT previous.txt)
kxbase_tool_test(format_empty_document kxmarkup 0 IN_SCRATCH
  ARGS format --warnings-ok empty.xml -o out.xml
  COPY_FROM empty.xml COPY_TO empty.xml OUTPUT out.xml STDERR format_empty.err)
# "-" is standard output, never a file of that name; standard input is read the same way.
kxbase_tool_test(format_dash_output kxmarkup 0 IN_SCRATCH ARGS format good.xml -o -
  COPY_FROM good.xml COPY_TO good.xml STDOUT format_good.xml)
kxbase_tool_test(format_stdin kxmarkup 0 IN_SCRATCH ARGS format - -o out.xml STDIN good.xml
  OUTPUT out.xml EXPECT_OUTPUT format_good.xml)
# Warnings do not keep the file from being written.
kxbase_tool_test(format_with_warnings kxmarkup 1 IN_SCRATCH ARGS format warn.xml -o out.xml
  COPY_FROM warn.xml COPY_TO warn.xml STDERR check_warn.err
  OUTPUT out.xml EXPECT_OUTPUT format_warn.xml)
kxbase_tool_test(format_to_directory kxmarkup 2 ARGS format good.xml -o .
  STDERR format_directory.err)
kxbase_tool_test(format_missing_folder kxmarkup 2 ARGS format good.xml -o no/such/out.xml
  STDERR format_missing_folder.err)

# ---- kxmarkup usage
kxbase_tool_test(markup_help kxmarkup 0 ARGS --help STDOUT kxmarkup_help.out)
kxbase_tool_test(markup_no_command kxmarkup 2 STDERR markup_no_command.err)
kxbase_tool_test(markup_unknown_option kxmarkup 2 ARGS check --strict good.xml
  STDERR markup_unknown_option.err)
kxbase_tool_test(markup_unknown_command kxmarkup 2 ARGS lint good.xml
  STDERR markup_unknown_command.err)
kxbase_tool_test(markup_output_without_format kxmarkup 2 ARGS check good.xml -o x.xml
  STDERR markup_output_without_format.err)
kxbase_tool_test(markup_output_without_name kxmarkup 2 ARGS format good.xml -o
  STDERR markup_output_without_name.err)
kxbase_tool_test(markup_two_files_for_tree kxmarkup 2 ARGS tree good.xml bad.xml
  STDERR markup_two_files_for_tree.err)
kxbase_tool_test(markup_unknown_code_page kxmarkup 2 ARGS --code-page NOPE check good.xml
  STDERR markup_unknown_code_page.err)

# ---- kxleaks
kxbase_tool_test(leaks_blocks kxleaks 1 ARGS leaks.log STDOUT leaks_blocks.out)
kxbase_tool_test(leaks_grouped kxleaks 1 ARGS --by-site leaks.log STDOUT leaks.out)
kxbase_tool_test(leaks_stdin kxleaks 1 ARGS - STDIN leaks.log STDOUT leaks_blocks.out)
kxbase_tool_test(leaks_stdin_by_site kxleaks 1 ARGS --by-site - STDIN leaks.log STDOUT leaks.out)
kxbase_tool_test(leaks_stdin_no_report kxleaks 2 ARGS - STDIN no_report.log
  STDERR no_report_stdin.err)
kxbase_tool_test(leaks_none kxleaks 0 ARGS clean.log STDOUT clean.out)
kxbase_tool_test(leaks_no_report kxleaks 2 ARGS no_report.log STDERR no_report.err)
kxbase_tool_test(leaks_cut_off kxleaks 1 ARGS cut_off.log STDOUT cut_off.out STDERR cut_off.err)
kxbase_tool_test(leaks_quiet kxleaks 1 ARGS --quiet cut_off.log STDOUT cut_off.out)
# A total that does not match the list is a warning: it fails unless --warnings-ok.
kxbase_tool_test(leaks_miscounted kxleaks 1 ARGS miscounted.log STDOUT clean.out
  STDERR miscounted.err)
kxbase_tool_test(leaks_miscounted_warnings_ok kxleaks 0 ARGS --warnings-ok miscounted.log
  STDOUT clean.out STDERR miscounted.err)
kxbase_tool_test(leaks_gbk kxleaks 1 ARGS --code-page GBK leaks_gbk.log STDOUT leaks_gbk.out)
kxbase_tool_test(leaks_missing kxleaks 2 ARGS missing.log STDERR leaks_missing.err)
kxbase_tool_test(leaks_directory kxleaks 2 ARGS . STDERR leaks_directory.err)
kxbase_tool_test(leaks_help kxleaks 0 ARGS -h STDOUT kxleaks_help.out)
kxbase_tool_test(leaks_no_file kxleaks 2 STDERR leaks_no_file.err)
kxbase_tool_test(leaks_unknown_option kxleaks 2 ARGS --all leaks.log
  STDERR leaks_unknown_option.err)
