"""Reads google-benchmark JSON reports for the comparison scripts, which put this folder on PYTHONPATH."""


def medians(report):
    """The median of each benchmark's repetitions, by run name up to the first "/"; its one run when it ran once."""
    found = {}
    for b in report["benchmarks"]:
        name = b["run_name"].split("/")[0]
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in found):
            found[name] = b
    return found


def medians_by_argument(report):
    """The median of each benchmark's repetitions, by (run name, first argument); a failed run prints its error."""
    found = {}
    for b in report["benchmarks"]:
        if "error_occurred" in b:
            print(f"{b['run_name']}: {b.get('error_message', 'failed')}")
        elif b.get("aggregate_name") == "median":
            name, arg = (b["run_name"].split("/") + [""])[:2]
            found[(name, arg)] = b
    return found
