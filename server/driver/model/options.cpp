/*
 * Reads each option through the reader's range check with the option's current value as fallback,
 * so a missing or out-of-range key leaves it unchanged and a later section overrides only what it
 * sets.
 */
#include "server/driver/model/options.h"

#include "support/error_log.h"
#include "support/ini_reader.h"
#include "support/log_text.h"

namespace driver {

void ReadOptionen(support::IniReader& ini, TOptions& o, const std::string& section) {
  ini.Set_INI_Section(section);
  o.SIMULATION = ini.Read_IntParameter("SIMULATION", 0, 1, o.SIMULATION ? 1 : 0) == 1;
  o.SYSPOLLZYKLUS = ini.Read_IntParameter("SYSPOLLZYKLUS", 2, 999, o.SYSPOLLZYKLUS);
  o.PERMANENTDATEN = ini.Read_IntParameter("PERMANENTDATEN", 0, 1, o.PERMANENTDATEN ? 1 : 0) == 1;
  o.SYSREGCOUNT = ini.Read_IntParameter("SYSREGCOUNT", 0, 40, o.SYSREGCOUNT);
  // A count from 0 to 9 becomes 999: SYSREGCOUNT=5 gives 999, and so does a kept value below 10.
  if (o.SYSREGCOUNT < 10) o.SYSREGCOUNT = 999;
  o.HILFSZYKLEN = ini.Read_IntParameter("HILFSZYKLEN", 0, 9, o.HILFSZYKLEN);
  o.HILFSFAILMAX = ini.Read_IntParameter("HILFSFAILMAX", 1, 99, o.HILFSFAILMAX);
  o.MOP2CRC = ini.Read_IntParameter("MOP2CRC", 0, 1, o.MOP2CRC ? 1 : 0) == 1;
  o.TIMEOUT = ini.Read_IntParameter("TIMEOUT", 100, 1000, o.TIMEOUT);
  if (support::Log()->Debug()) support::LogMessage("TRM-Timeout=" + support::IntStr(o.TIMEOUT));
}

}  // namespace driver
