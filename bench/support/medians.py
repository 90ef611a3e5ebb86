"""Reads google-benchmark JSON reports for the comparison scripts, which put this folder on PYTHONPATH."""


def medians(report):
    """The median of each benchmark's repetitions, by run name up to the first "/"; its one run when it ran once."""
    found = {}
    for b in report["benchmarks"]:
        name = b["run_name"].split("/")[0]
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in found):
            found[name] = b
    return found
