"""Rules through the module: the same records as crosslint's --rule on the
three-layer fixture, the rule, same_feature and length columns, rules
files, and what is refused."""

import json
import os
import shutil
import subprocess

import numpy as np
import pytest

import tarvo

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "tests",
                       "data", "rules")


@pytest.fixture(scope="module")
def network(tmp_path_factory):
    """The fixture as one GeoPackage of three layers."""
    if shutil.which("ogr2ogr") is None:
        pytest.skip("ogr2ogr not found")
    path = str(tmp_path_factory.mktemp("rules") / "rules.gpkg")
    for i, layer in enumerate(["roads", "rails", "rivers"]):
        subprocess.run(["ogr2ogr"] + (["-update"] if i else []) +
                       ["-f", "GPKG", path,
                        os.path.join(FIXTURE, layer + ".geojson"),
                        "-nln", layer, "-preserve_fid"], check=True)
    try:
        tarvo.check_file(path)
    except OSError as e:
        pytest.skip("no GIS sources in this build: %s" % e)
    return path


def test_each_record_names_its_rule_and_both_features(network):
    r = tarvo.check_file(network, rules=["no-self-crossing:roads",
                                         "no-overlap:roads",
                                         "no-pseudo-node:roads"])
    rows = list(zip(r["rule"], r["kind"], r["fid1"], r["fid2"],
                    r["same_feature"].tolist(), r["location"]))
    assert rows == [
        ("no-self-crossing:roads", "crossing", 7, 7, True, "POINT (410 10)"),
        ("no-overlap:roads", "coalescence", 8, 9, False,
         "LINESTRING (520 0, 530 0)"),
        ("no-overlap:roads", "duplicity", 10, 11, False,
         "LINESTRING (510 30, 530 30)"),
        ("no-pseudo-node:roads", "pseudo-node", 12, 13, False,
         "POINT (620 0)"),
        ("no-pseudo-node:roads", "pseudo-node", 19, 19, True,
         "POINT (1020 0)"),
    ]
    assert "length" not in r


def test_dangles_carry_their_chain_length(network, tmp_path):
    rules = tmp_path / "rules.json"
    rules.write_text(json.dumps(
        [{"check": "no-dangle", "layers": ["roads"], "length": 10}]))
    r = tarvo.check_file(network, rules_file=str(rules))
    assert list(r["fid1"]) == [18, 16]
    assert r["length"].tolist() == [8.0, 9.899494936611665]
    # The same as the command line's CSV.
    csv = subprocess.run([os.environ["TARVO_CROSSLINT"], "-q", "-f", "csv",
                          "--rule=no-dangle:roads:10", network],
                         capture_output=True, text=True, check=True)
    assert [line.split(",")[-1] for line in csv.stdout.splitlines()[1:]] \
        == ["8", "9.899494936611665"]


def test_arrays_are_the_one_layer_segments():
    segs = np.array([[0, 0, 10, 10], [0, 10, 10, 0], [20, 0, 30, 0],
                     [30, 0, 20, 0]])
    r = tarvo.check(segs, rules=["no-crossing:segments",
                                 "no-overlap:segments"])
    assert list(r["rule"]) == ["no-crossing:segments", "no-overlap:segments"]
    assert list(r["kind"]) == ["crossing", "duplicity"]
    # A duplicity names the copy read first and its partner.
    assert (r["first"][1], r["second"][1]) == (2, 3)
    assert not r["same_feature"].any()


@pytest.mark.parametrize("rules, message", [
    (["no-crossing:roadz"], "no layer roadz was read"),
    (["no-cross:roads"], 'no check named "no-cross"'),
    (["no-undershoot:roads"], "needs its distance"),
    (["no-dangle:roads:-5"], "not a positive decimal"),
    (["no-crossing:roads", "no-crossing:roads"], "given twice"),
])
def test_wrong_rules_are_value_errors(network, rules, message):
    with pytest.raises(ValueError, match=message):
        tarvo.check_file(network, rules=rules)


def test_rules_and_near_do_not_mix(network):
    with pytest.raises(ValueError, match="under rules"):
        tarvo.check_file(network, rules=["no-crossing:roads"], near=1)
    with pytest.raises(TypeError):
        tarvo.check_file(network, rules="no-crossing:roads")
