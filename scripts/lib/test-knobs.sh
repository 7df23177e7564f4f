# The test knobs (src/toolkit/test_knobs.h) as the integration and windows
# tiers set them: the product's long waits shortened, so that a takeover or
# a silent server costs seconds.  A value already in the environment wins.
# The stale time stays well above the beat plus a load's longest statement
# on a busy machine: a live load is never taken over in a test either.
export TN_TEST_CLAIM_STALE_MS=${TN_TEST_CLAIM_STALE_MS:-5000}
export TN_TEST_CLAIM_REFRESH_MS=${TN_TEST_CLAIM_REFRESH_MS:-1000}
export TN_TEST_CONNECT_TIMEOUT_S=${TN_TEST_CONNECT_TIMEOUT_S:-3}
export TN_TEST_KEEPALIVE_IDLE_S=${TN_TEST_KEEPALIVE_IDLE_S:-1}
export TN_TEST_KEEPALIVE_INTERVAL_S=${TN_TEST_KEEPALIVE_INTERVAL_S:-1}
export TN_TEST_KEEPALIVE_COUNT=${TN_TEST_KEEPALIVE_COUNT:-2}
export TN_TEST_TCP_USER_TIMEOUT_MS=${TN_TEST_TCP_USER_TIMEOUT_MS:-4000}
