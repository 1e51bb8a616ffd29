"""A process's memory as Linux reports it in /proc/<pid>/status."""


def status_bytes(pid, field):
    """The size a field of the status file gives (VmRSS, VmHWM, ...), in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError("no %s in /proc/%d/status" % (field, pid))


def peak_mib(pid):
    """The peak resident set of a process so far (VmHWM), in MiB."""
    return status_bytes(pid, "VmHWM") / (1024.0 * 1024.0)
