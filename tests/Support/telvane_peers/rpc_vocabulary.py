"""The words of the local RPC link between Warden and its agents.

A message is described by its entries: its name ("updateState"), each of its
keys ("updateState.isRunning"), and the keys of the dictionaries an array of
it holds ("updateState.remoteClients[].sessionID").
tests/Support/rpc_vocabulary.json lists, per side ("service": what Warden
sends an agent, "agent": what an agent sends Warden), the entries the real
programs send, each with a note: empty for an entry a recording of the real
programs shows (tests/EndToEnd/WardenRPCVocabularyTest.cpp checks them), else
why that recording cannot show it and where the real program sends it.

The test peers that stand in for one side send only entries of its list."""
import json
import os

# In tests/Support, the folder above this package.
PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "rpc_vocabulary.json")


def entries(message):
    """The entries of one message, sorted."""
    if not isinstance(message, dict) or not isinstance(message.get("msg"), str):
        return ["(no name)"]
    name = message["msg"]
    found = {name}
    for key, value in message.items():
        if key == "msg":
            continue
        found.add(name + "." + key)
        if isinstance(value, list):
            for element in value:
                if isinstance(element, dict):
                    found.update(name + "." + key + "[]." + inner for inner in element)
    return sorted(found)


def load(side):
    """The side's entries and their notes."""
    with open(PATH, encoding="utf-8") as file:
        return json.load(file)[side]


def unspoken(message, words):
    """The entries of the message that the words do not hold."""
    return [entry for entry in entries(message) if entry not in words]
