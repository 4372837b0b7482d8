#!/usr/bin/python3
"""Lists and checks every FILPAC archive under a directory or URL prefix,
on a Dask cluster.

    dask_check.py [--workers N | --scheduler ADDRESS | --sequential] LOCATION

LOCATION is a directory or a URL prefix that fsspec reaches (file://,
http://, s3://...); every file under it whose name ends in ".pac" is one
task. Each task opens its archive by ranges through fsspec, lists it and
checks it; the result is one JSON line per archive, in the order of the
archives' URLs: {"url", "entries", "bytes", "errors", "warnings",
"findings", "failure"}. Without --scheduler, a LocalCluster of N worker
processes on the loopback runs the tasks; --sequential runs them here,
one after the other, for comparison.
"""

import argparse
import json
import sys

import fsspec

import filpac


def find_archives(location):
    """The URLs of the archives under `location`, sorted."""
    fs, root = fsspec.core.url_to_fs(location)
    return sorted(fs.unstrip_protocol(path) for path in fs.find(root) if path.endswith(".pac"))


def summarise(url):
    """The listing and the findings of one archive, as a plain dict."""
    result = {"url": url, "entries": None, "bytes": None, "errors": 0, "warnings": 0,
              "findings": [], "failure": None}
    try:
        with fsspec.open(url, "rb") as file, filpac.open(file, partial=True) as archive:
            infos = archive.infolist()
            result["entries"] = [[info.name_bytes.hex(), info.size, info.offset] for info in infos]
            result["bytes"] = sum(info.size for info in infos)
            for finding in archive.check():
                result["errors" if finding.is_error else "warnings"] += 1
                where = None if finding.entry is None else finding.entry.index
                result["findings"].append([finding.severity, where, finding.message])
    except filpac.Error as error:
        result["failure"] = str(error)
    return result


def run_sequential(urls):
    return [summarise(url) for url in urls]


def run_dask(urls, client):
    import dask.bag

    partitions = max(1, min(len(urls), 4 * len(client.scheduler_info()["workers"])))
    bag = dask.bag.from_sequence(urls, npartitions=partitions)
    return bag.map(summarise).compute(scheduler=client.get)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("location", help="a directory or URL prefix")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--workers", type=int, default=2, help="local worker processes (2)")
    how.add_argument("--scheduler", help="the address of a running scheduler")
    how.add_argument("--sequential", action="store_true", help="no cluster: one by one")
    options = parser.parse_args(argv)

    urls = find_archives(options.location)
    if options.sequential:
        results = run_sequential(urls)
    else:
        from dask.distributed import Client, LocalCluster

        if options.scheduler:
            with Client(options.scheduler) as client:
                results = run_dask(urls, client)
        else:
            with LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                results = run_dask(urls, client)
    for result in results:
        sys.stdout.write(json.dumps(result, sort_keys=True) + "\n")
    return 1 if any(r["errors"] or r["failure"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
