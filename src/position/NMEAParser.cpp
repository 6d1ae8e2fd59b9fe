/*
 * Decodes NMEA text from a byte stream into the latest fix, satellite, route and date values.
 * ProcessNMEA runs a state machine, one byte at a time. It collects the address and data between
 * '$' and '*' or a carriage return, and checks the XOR checksum when one is given. ProcessCommand
 * picks a handler for each accepted sentence by its address. Each handler splits the
 * comma-separated data with GetField and its typed helpers, then overwrites the member values and
 * a per-sentence counter. Reset restores the decoded values to their defaults but leaves the
 * parsing state, so an unfinished sentence carries on.
 */
#include "position/NMEAParser.h"
#include "core/CNumbers.h"

#include <cstdlib>
#include <cstring>

namespace {
// Every field goes through a buffer of this size: at most 24 characters.
const int kFieldSize = 25;

// The integer of the characters [from, from + count) of a field.
int ReadDigits(const char* field, int from, int count) {
  // Copies at most seven characters, so part always stays terminated, and stops at the field's
  // end. For "123519", from 2 and count 2 give 35; fewer characters than asked give what atoi
  // makes of the shorter text.
  char part[8] = "";
  int n = 0;
  size_t len = strlen(field);
  for (int i = from; i < from + count && (size_t)i < len && n < (int)sizeof part - 1; ++i) part[n++] = field[i];
  part[n] = 0;
  return atoi(part);
}
}  // namespace

CNMEAParser::CNMEAParser()
    : m_nState(stateWaitStart), m_btChecksum(0), m_btReceivedChecksum(0), m_wIndex(0), m_dwCommandCount(0) {
  m_szAddress[0] = 0;
  m_szData[0] = 0;
  // Only the decoded values are set here; the parsing state is set above and Reset never touches
  // it.
  Reset();
}

CNMEAParser::~CNMEAParser() {}

// The defaults are zero numbers, 'V' for the status characters, '?' for the steering direction,
// 1/1/2000 for dates and zero counts.
void CNMEAParser::Reset() {
  m_btGGAHour = m_btGGAMinute = m_btGGASecond = 0;
  m_dGGALatitude = m_dGGALongitude = 0;
  m_btGGAGPSQuality = 0;
  m_btGGANumOfSatsInUse = 0;
  m_dGGAHDOP = 0;
  m_dGGAAltitude = 0;
  m_dwGGACount = 0;
  m_nGGAOldVSpeedSeconds = 0;
  m_dGGAOldVSpeedAlt = 0;
  m_dGGAVertSpeed = 0;

  m_cGSAMode = 'M';
  m_btGSAFixMode = 1;
  memset(m_wGSASatsInSolution, 0, sizeof m_wGSASatsInSolution);
  m_dGSAPDOP = m_dGSAHDOP = m_dGSAVDOP = 0;
  m_dwGSACount = 0;

  m_btGSVTotalNumOfMsg = 0;
  m_wGSVTotalNumSatsInView = 0;
  memset(m_GSVSatInfo, 0, sizeof m_GSVSatInfo);
  m_dwGSVCount = 0;

  m_cRMBDataStatus = 'V';
  m_dRMBCrosstrackError = 0;
  m_cRMBDirectionToSteer = '?';
  m_szRMBOriginWaypoint[0] = 0;
  m_szRMBDestWaypoint[0] = 0;
  m_dRMBDestLatitude = m_dRMBDestLongitude = 0;
  m_dRMBRangeToDest = 0;
  m_dRMBBearingToDest = 0;
  m_dRMBDestClosingVelocity = 0;
  m_cRMBArrivalStatus = 'V';
  m_dwRMBCount = 0;

  m_btRMCHour = m_btRMCMinute = m_btRMCSecond = 0;
  m_cRMCDataValid = 'V';
  m_dRMCLatitude = m_dRMCLongitude = 0;
  m_dRMCGroundSpeed = 0;
  m_dRMCCourse = 0;
  m_btRMCDay = m_btRMCMonth = 1;
  m_wRMCYear = 2000;
  m_dRMCMagVar = 0;
  m_dwRMCCount = 0;

  m_btZDAHour = m_btZDAMinute = m_btZDASecond = 0;
  m_btZDADay = m_btZDAMonth = 1;
  m_wZDAYear = 2000;
  m_btZDALocalZoneHour = 0;
  m_btZDALocalZoneMinute = 0;
  m_dwZDACount = 0;
}

// Always returns true, and a null buffer is ignored. The parsing state lives in members, so a
// sentence split across calls continues in the next one.
bool CNMEAParser::ParseBuffer(const uint8_t* buffer, uint32_t length) {
  if (!buffer) return true;
  for (uint32_t i = 0; i < length; ++i) ProcessNMEA(buffer[i]);
  return true;
}

void CNMEAParser::ProcessNMEA(uint8_t c) {
  switch (m_nState) {
    case stateWaitStart:
      // Bytes outside a sentence are ignored until a '$', which restarts the checksum and the
      // buffer index.
      if (c == '$') {
        m_btChecksum = 0;
        m_wIndex = 0;
        m_nState = stateAddress;
      }
      break;

    case stateAddress:
      // The checksum covers every byte after '$', including the comma or '*' that ends the
      // address.
      m_btChecksum ^= c;
      if (c == ',' || c == '*') {
        m_szAddress[m_wIndex] = 0;
        m_wIndex = 0;
        m_nState = stateData;
      } else if (m_wIndex >= kAddressSize - 1) {
        m_nState = stateWaitStart;  // no name is this long: drop the sentence
      } else {
        m_szAddress[m_wIndex++] = (char)c;
      }
      break;

    case stateData:
      // The '*' itself is not part of the checksum; the two hex digits after it are compared with
      // the running value.
      if (c == '*') {
        m_szData[m_wIndex] = 0;
        m_nState = stateChecksum1;
      } else if (c == '\r') {
        // A sentence without a checksum ends at the carriage return.
        m_szData[m_wIndex] = 0;
        // With no checksum, the sentence is taken as received.
        ProcessCommand(m_szAddress, m_szData);
        m_nState = stateWaitStart;
      } else {
        m_btChecksum ^= c;
        if (m_wIndex >= kDataSize - 1)
          m_nState = stateWaitStart;  // longer than any sentence: drop it
        else
          m_szData[m_wIndex++] = (char)c;
      }
      break;

    case stateChecksum1:
    case stateChecksum2: {
      // Digits '0' to '9' give 0 to 9 and letters from 'A' give 10 and up, so "4A" becomes 0x40 |
      // 10 = 0x4A.
      int digit = (int)c - '0';
      if (digit > 9) digit = (int)c - 'A' + 10;
      if (m_nState == stateChecksum1) {
        m_btReceivedChecksum = (uint8_t)((unsigned)digit << 4);
        m_nState = stateChecksum2;
      } else {
        m_btReceivedChecksum |= (uint8_t)digit;
        // On a mismatch the sentence is dropped silently; either way, the next '$' starts afresh.
        if (m_btReceivedChecksum == m_btChecksum) ProcessCommand(m_szAddress, m_szData);
        m_nState = stateWaitStart;
      }
      break;
    }

    default:
      m_nState = stateWaitStart;
      break;
  }
}

// Matches the whole address exactly. RMC is accepted from the GP and II talkers, every other
// sentence only from GP. Unknown addresses are ignored, but m_dwCommandCount still counts every
// sentence handed here.
bool CNMEAParser::ProcessCommand(const char* address, const char* data) {
  if (address && data) {
    if (!strcmp(address, "GPGGA"))
      ProcessGPGGA(data);
    else if (!strcmp(address, "GPGSA"))
      ProcessGPGSA(data);
    else if (!strcmp(address, "GPGSV"))
      ProcessGPGSV(data);
    else if (!strcmp(address, "GPRMB"))
      ProcessGPRMB(data);
    else if (!strcmp(address, "GPRMC") || !strcmp(address, "IIRMC"))
      ProcessGPRMC(data);
    else if (!strcmp(address, "GPZDA"))
      ProcessGPZDA(data);
  }
  ++m_dwCommandCount;
  return true;
}

// Field n is the text after the n-th comma, up to the next ',' or '*', cut to size - 1 characters.
// In "A,,3", field 1 is empty and field 2 is "3". An empty field, or fewer than n commas, returns
// false with dest emptied.
bool CNMEAParser::GetField(const char* data, char* dest, int n, int size) {
  if (!data || !dest || size < 1) return false;
  const char* p = data;
  for (int i = 0; i < n; ++i) {
    p = strchr(p, ',');
    if (!p) {
      dest[0] = 0;
      return false;
    }
    ++p;
  }
  // The last field ends where the data ends: empty there too.
  if (*p == ',' || *p == '*' || *p == 0) {
    dest[0] = 0;
    return false;
  }
  int k = 0;
  while (*p && *p != ',' && *p != '*' && k < size - 1) dest[k++] = *p++;
  dest[k] = 0;
  return true;
}

bool CNMEAParser::IsSatUsedInSolution(uint16_t prn) {
  // A PRN of 0 marks an empty GSA slot, so it never counts as used.
  if (prn == 0) return false;
  for (int i = 0; i < kSolutionSats; ++i)
    if (m_wGSASatsInSolution[i] == prn) return true;
  return false;
}

// hhmmss[.ss]; a shorter field is no time at all.
bool CNMEAParser::GetTime(const char* data, int n, uint8_t& hour, uint8_t& minute, uint8_t& second) {
  // "123519.00" gives 12:35:19 and the fraction is dropped. On failure the caller's values stay as
  // they were.
  char field[kFieldSize];
  if (!GetField(data, field, n, kFieldSize) || strlen(field) < 6) return false;
  hour = (uint8_t)ReadDigits(field, 0, 2);
  minute = (uint8_t)ReadDigits(field, 2, 2);
  second = (uint8_t)ReadDigits(field, 4, 2);
  return true;
}

// ddmm.mmmm (or dddmm.mmmm) followed by its hemisphere field; a field without
// whole degrees and minutes is no position at all.
bool CNMEAParser::GetDegrees(const char* data, int n, int degreeDigits, char negative, double& value) {
  char field[kFieldSize];
  // Latitude "4807.038" with two degree digits is 48 + 7.038 / 60 = 48.1173; longitude uses three.
  // The value is negated when the next field starts with the given hemisphere letter.
  if (!GetField(data, field, n, kFieldSize) || (int)strlen(field) < degreeDigits + 2) return false;
  value = ReadDigits(field, 0, degreeDigits) + AtofC(field + degreeDigits) / 60.0;
  char hemisphere[kFieldSize];
  if (GetField(data, hemisphere, n + 1, kFieldSize) && hemisphere[0] == negative) value = -value;
  return true;
}

bool CNMEAParser::GetDouble(const char* data, int n, double& value) {
  char field[kFieldSize];
  // An empty field leaves the value untouched, so callers that want a default set it themselves.
  if (!GetField(data, field, n, kFieldSize)) return false;
  value = AtofC(field);
  return true;
}

bool CNMEAParser::GetInt(const char* data, int n, int& value) {
  char field[kFieldSize];
  if (!GetField(data, field, n, kFieldSize)) return false;
  value = atoi(field);
  return true;
}

bool CNMEAParser::GetChar(const char* data, int n, char& value) {
  char field[kFieldSize];
  if (!GetField(data, field, n, kFieldSize)) return false;
  value = field[0];
  return true;
}

void CNMEAParser::ProcessGPGGA(const char* data) {
  char field[kFieldSize];
  // Fields come in GGA order: time, latitude and hemisphere, longitude and hemisphere, quality,
  // satellites, HDOP, altitude. An empty field keeps the previous value.
  GetTime(data, 0, m_btGGAHour, m_btGGAMinute, m_btGGASecond);
  GetDegrees(data, 1, 2, 'S', m_dGGALatitude);
  GetDegrees(data, 3, 3, 'W', m_dGGALongitude);
  // The quality is taken from the first character only, and the satellite count from its first two
  // digits.
  if (GetField(data, field, 5, kFieldSize)) m_btGGAGPSQuality = (uint8_t)(field[0] - '0');
  if (GetField(data, field, 6, kFieldSize)) m_btGGANumOfSatsInUse = (uint8_t)ReadDigits(field, 0, 2);
  GetDouble(data, 7, m_dGGAHDOP);
  GetDouble(data, 8, m_dGGAAltitude);

  // Climb per minute since the previous fix, within the hour.
  int32_t seconds = m_btGGAMinute * 60 + m_btGGASecond;
  // Only seconds within the hour count, so a time at or before the previous one keeps the last
  // speed. Previous 600 s at 100 m and now 660 s at 130 m give (100 - 130) / ((600 - 660) / 60) =
  // 30 per minute.
  if (m_nGGAOldVSpeedSeconds < seconds)
    m_dGGAVertSpeed = (m_dGGAOldVSpeedAlt - m_dGGAAltitude) / ((m_nGGAOldVSpeedSeconds - seconds) / 60.0);
  ++m_dwGGACount;
  // The baseline moves on every GGA, even when no speed was computed.
  m_dGGAOldVSpeedAlt = m_dGGAAltitude;
  m_nGGAOldVSpeedSeconds = seconds;
}

void CNMEAParser::ProcessGPGSA(const char* data) {
  char field[kFieldSize];
  GetChar(data, 0, m_cGSAMode);
  if (GetField(data, field, 1, kFieldSize)) m_btGSAFixMode = (uint8_t)(field[0] - '0');
  // PRN slots start at field 2, and only the first two digits of each are read; an empty slot
  // becomes 0. The dilutions come from fields 14 to 16 and drop to 0 when empty.
  for (int i = 0; i < kSolutionSats; ++i)
    m_wGSASatsInSolution[i] = GetField(data, field, 2 + i, kFieldSize) ? (uint16_t)ReadDigits(field, 0, 2) : 0;
  if (!GetDouble(data, 14, m_dGSAPDOP)) m_dGSAPDOP = 0;
  if (!GetDouble(data, 15, m_dGSAHDOP)) m_dGSAHDOP = 0;
  if (!GetDouble(data, 16, m_dGSAVDOP)) m_dGSAVDOP = 0;
  ++m_dwGSACount;
}

void CNMEAParser::ProcessGPGSV(const char* data) {
  int total = 0, message = 0;
  // A missing or out-of-range total or message number leaves every stored value unchanged.
  if (!GetInt(data, 0, total) || total < 1 || total > 8) return;
  // Message 1 fills the first four slots; there is no message 0.
  if (!GetInt(data, 1, message) || message < 1 || message > 9) return;
  int inView = 0;
  if (GetInt(data, 2, inView)) m_wGSVTotalNumSatsInView = (uint16_t)inView;

  // Each message holds up to four satellites, four fields each from field 3: PRN, elevation,
  // azimuth, SNR. Message m fills slots 4(m-1) to 4(m-1)+3, so message 2 fills slots 4 to 7.
  for (int i = 0; i < 4; ++i) {
    t_SatInfo& sat = m_GSVSatInfo[4 * (message - 1) + i];
    int value = 0;
    sat.m_wPRN = GetInt(data, 3 + 4 * i, value) ? (uint16_t)value : 0;
    sat.m_wElevation = GetInt(data, 4 + 4 * i, value) ? (uint16_t)value : 0;
    sat.m_wAzimuth = GetInt(data, 5 + 4 * i, value) ? (uint16_t)value : 0;
    sat.m_wSNR = GetInt(data, 6 + 4 * i, value) ? (uint16_t)value : 0;
    // The flag uses the solution list of the latest GSA, so it reflects whatever GSA came before
    // this sentence.
    sat.m_bUsedInSolution = IsSatUsedInSolution(sat.m_wPRN);
  }
  ++m_dwGSVCount;
}

void CNMEAParser::ProcessGPRMB(const char* data) {
  // Absent status, error, steering, range, bearing and velocity fields get their defaults back.
  // Empty waypoint names are cleared. The destination position keeps its previous value.
  if (!GetChar(data, 0, m_cRMBDataStatus)) m_cRMBDataStatus = 'V';
  if (!GetDouble(data, 1, m_dRMBCrosstrackError)) m_dRMBCrosstrackError = 0;
  if (!GetChar(data, 2, m_cRMBDirectionToSteer)) m_cRMBDirectionToSteer = '?';
  GetField(data, m_szRMBOriginWaypoint, 3, kFieldSize);
  GetField(data, m_szRMBDestWaypoint, 4, kFieldSize);
  GetDegrees(data, 5, 2, 'S', m_dRMBDestLatitude);
  GetDegrees(data, 7, 3, 'W', m_dRMBDestLongitude);
  if (!GetDouble(data, 9, m_dRMBRangeToDest)) m_dRMBRangeToDest = 0;
  if (!GetDouble(data, 10, m_dRMBBearingToDest)) m_dRMBBearingToDest = 0;
  if (!GetDouble(data, 11, m_dRMBDestClosingVelocity)) m_dRMBDestClosingVelocity = 0;
  if (!GetChar(data, 12, m_cRMBArrivalStatus)) m_cRMBArrivalStatus = 'V';
  ++m_dwRMBCount;
}

void CNMEAParser::ProcessGPRMC(const char* data) {
  char field[kFieldSize];
  GetTime(data, 0, m_btRMCHour, m_btRMCMinute, m_btRMCSecond);
  if (!GetChar(data, 1, m_cRMCDataValid)) m_cRMCDataValid = 'V';
  GetDegrees(data, 2, 2, 'S', m_dRMCLatitude);
  GetDegrees(data, 4, 3, 'W', m_dRMCLongitude);
  if (!GetDouble(data, 6, m_dRMCGroundSpeed)) m_dRMCGroundSpeed = 0;
  if (!GetDouble(data, 7, m_dRMCCourse)) m_dRMCCourse = 0;
  // ddmmyy; a shorter field is no date at all.
  if (GetField(data, field, 8, kFieldSize) && strlen(field) >= 6) {
    m_btRMCDay = (uint8_t)ReadDigits(field, 0, 2);
    m_btRMCMonth = (uint8_t)ReadDigits(field, 2, 2);
    m_wRMCYear = (uint16_t)(2000 + ReadDigits(field, 4, 2));
  }
  // Field 10 set to 'W' negates the variation; an absent variation resets it to 0.
  if (GetDouble(data, 9, m_dRMCMagVar)) {
    if (GetField(data, field, 10, kFieldSize) && field[0] == 'W') m_dRMCMagVar = -m_dRMCMagVar;
  } else {
    m_dRMCMagVar = 0;
  }
  ++m_dwRMCCount;
}

void CNMEAParser::ProcessGPZDA(const char* data) {
  GetTime(data, 0, m_btZDAHour, m_btZDAMinute, m_btZDASecond);
  int value = 0;
  // Day, month and year are separate fields here. Each absent one becomes 1, and each absent zone
  // part becomes 0.
  m_btZDADay = GetInt(data, 1, value) ? (uint8_t)value : 1;
  m_btZDAMonth = GetInt(data, 2, value) ? (uint8_t)value : 1;
  m_wZDAYear = GetInt(data, 3, value) ? (uint16_t)value : 1;
  m_btZDALocalZoneHour = GetInt(data, 4, value) ? (int8_t)value : 0;
  m_btZDALocalZoneMinute = GetInt(data, 5, value) ? (uint8_t)value : 0;
  ++m_dwZDACount;
}
