#pragma once

// The real Demucs for the tests: the environment scripts/test.sh sets up
// once per machine (stemdesk-cli setup-demucs, outside the clone), and the
// folder of small untrained models of Demucs's own classes that the
// demucs_test_models fixture writes (tests/models/make_test_models.py),
// with which the real command separates offline in seconds.

#include <QString>

namespace stemdesk::test {

class ScopedEnv;

// The environment and the models folder CTest names
// (STEMDESK_REAL_DEMUCS_ENV, STEMDESK_TEST_MODELS); empty when this build
// was configured without them.
QString real_demucs_env();
QString test_models_dir();

// Why the real Demucs cannot be used here, or an empty text when it can.
QString missing_real_demucs_reason();

// Makes the real Demucs the separator stemdesk finds (its command first on
// PATH) and keeps it offline: the hub's client in its offline mode and
// every other download refused at once (a proxy on a closed port), so that
// a model that is not in the models folder fails as it would without a
// network. Sets HAS_DEMUCS (restore with ScopedCapabilities).
void use_real_demucs(ScopedEnv& env);

}  // namespace stemdesk::test
