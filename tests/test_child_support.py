"""A child interpreter that exits normally still fails the test when its
standard error holds a sanitizer report."""

import pytest

from child_support import SANITIZER_REPORTS, run_child, run_children

REPORTING_CHILD = "import sys; sys.stderr.write('x.cpp:1:2: ' + sys.argv[1] + ' details\\n')"


@pytest.mark.parametrize("report", SANITIZER_REPORTS)
@pytest.mark.parametrize("run", [lambda report: run_child(REPORTING_CHILD, report),
                                 lambda report: run_children(REPORTING_CHILD, [["quiet"], [report]])],
                         ids=["run_child", "run_children"])
def test_a_sanitizer_report_fails_the_test(run, report):
    with pytest.raises(AssertionError, match="sanitizer report"):
        run(report)


def test_a_clean_child_passes_with_its_output():
    results = run_children("import sys; print(sys.argv[1]); print('noise', file=sys.stderr)", [["a"], ["b"]])
    assert [(r.returncode, r.stdout, "noise" in r.stderr) for r in results] == [(0, "a\n", True), (0, "b\n", True)]
