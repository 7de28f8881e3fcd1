/* Two small libraries for orvanectl doctor's dependency check: one that the other needs, built
   where the loader does not look. */
#ifdef ORVANE_FIXTURE_NEEDS_VANISHED
int orvane_fixture_vanished(void);
int orvane_fixture_entry(void) {
    return orvane_fixture_vanished();
}
#else
int orvane_fixture_vanished(void) {
    return 1;
}
#endif
