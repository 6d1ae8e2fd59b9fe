// Turns a stream of NMEA 0183 sentences (a GPS receiver or an instrument bus)
// into the latest values of the sentence types it knows. Bytes may arrive in any
// portion; a sentence split over several calls is kept until it is whole.
// The parsed values are public members, read directly; no locks are taken.
#pragma once

#include <cstdint>

class CNMEAParser {
 public:
  enum t_State {
    stateWaitStart = 0,  // waiting for "$"
    stateAddress = 1,    // reading the sentence name
    stateData = 2,       // reading the fields
    stateChecksum1 = 3,  // first checksum digit
    stateChecksum2 = 4,  // second checksum digit
  };

  enum { kAddressSize = 8, kDataSize = 256, kWaypointSize = 32, kSatSlots = 36, kSolutionSats = 12 };

  struct t_SatInfo {
    uint16_t m_wPRN;
    uint16_t m_wSNR;
    bool m_bUsedInSolution;
    uint16_t m_wAzimuth;
    uint16_t m_wElevation;
  };

  CNMEAParser();
  virtual ~CNMEAParser();

  // Sets every parsed value and per-type count to its default; a sentence being
  // assembled and the sentence count survive.
  void Reset();
  // Feeds bytes in order; always true.
  bool ParseBuffer(const uint8_t* buffer, uint32_t length);
  void ProcessNMEA(uint8_t c);
  // One whole sentence: its name and everything after the first comma.
  bool ProcessCommand(const char* address, const char* data);
  void ProcessGPGGA(const char* data);
  void ProcessGPGSA(const char* data);
  void ProcessGPGSV(const char* data);
  void ProcessGPRMB(const char* data);
  void ProcessGPRMC(const char* data);
  void ProcessGPZDA(const char* data);
  // Copies field n (0 is the first) into dest, at most size - 1 characters;
  // false, with dest empty, when the field is absent or empty.
  bool GetField(const char* data, char* dest, int n, int size);
  bool IsSatUsedInSolution(uint16_t prn);

  // Sentence assembly.
  t_State m_nState;
  uint8_t m_btChecksum;          // XOR of the sentence so far
  uint8_t m_btReceivedChecksum;  // the two digits after "*"
  uint16_t m_wIndex;             // characters stored in the current field
  char m_szAddress[kAddressSize];
  char m_szData[kDataSize];
  uint32_t m_dwCommandCount;     // sentences handed on, known or not

  // GPGGA: fix data.
  uint8_t m_btGGAHour, m_btGGAMinute, m_btGGASecond;
  double m_dGGALatitude;   // degrees, north positive
  double m_dGGALongitude;  // degrees, east positive
  uint8_t m_btGGAGPSQuality;
  uint8_t m_btGGANumOfSatsInUse;
  double m_dGGAHDOP;
  double m_dGGAAltitude;
  uint32_t m_dwGGACount;
  int32_t m_nGGAOldVSpeedSeconds;  // minute * 60 + second of the previous GPGGA
  double m_dGGAOldVSpeedAlt;       // altitude of the previous GPGGA
  double m_dGGAVertSpeed;          // altitude change per minute

  // GPGSA: satellites in the solution, dilution of precision.
  char m_cGSAMode;       // "M" manual, "A" automatic
  uint8_t m_btGSAFixMode;  // 1 none, 2 two-dimensional, 3 three-dimensional
  uint16_t m_wGSASatsInSolution[kSatSlots];
  double m_dGSAPDOP, m_dGSAHDOP, m_dGSAVDOP;
  uint32_t m_dwGSACount;

  // GPGSV: satellites in view.
  uint8_t m_btGSVTotalNumOfMsg;
  uint16_t m_wGSVTotalNumSatsInView;
  t_SatInfo m_GSVSatInfo[kSatSlots];
  uint32_t m_dwGSVCount;

  // GPRMB: navigation to a waypoint.
  char m_cRMBDataStatus;  // "A" valid, "V" warning
  double m_dRMBCrosstrackError;
  char m_cRMBDirectionToSteer;  // "L", "R" or "?"
  char m_szRMBOriginWaypoint[kWaypointSize];
  char m_szRMBDestWaypoint[kWaypointSize];
  double m_dRMBDestLatitude, m_dRMBDestLongitude;
  double m_dRMBRangeToDest;
  double m_dRMBBearingToDest;
  double m_dRMBDestClosingVelocity;
  char m_cRMBArrivalStatus;  // "A" arrived, "V" not yet
  uint32_t m_dwRMBCount;

  // GPRMC and IIRMC: recommended minimum data.
  uint8_t m_btRMCHour, m_btRMCMinute, m_btRMCSecond;
  char m_cRMCDataValid;  // "A" valid, "V" warning
  double m_dRMCLatitude, m_dRMCLongitude;
  double m_dRMCGroundSpeed;  // knots
  double m_dRMCCourse;       // degrees true
  uint8_t m_btRMCDay, m_btRMCMonth;
  uint16_t m_wRMCYear;
  double m_dRMCMagVar;  // degrees, east positive
  uint32_t m_dwRMCCount;

  // GPZDA: date and time.
  uint8_t m_btZDAHour, m_btZDAMinute, m_btZDASecond;
  uint8_t m_btZDADay, m_btZDAMonth;
  uint16_t m_wZDAYear;
  int8_t m_btZDALocalZoneHour;
  uint8_t m_btZDALocalZoneMinute;
  uint32_t m_dwZDACount;

 private:
  bool GetTime(const char* data, int n, uint8_t& hour, uint8_t& minute, uint8_t& second);
  bool GetDegrees(const char* data, int n, int degreeDigits, char negative, double& value);
  bool GetDouble(const char* data, int n, double& value);
  bool GetInt(const char* data, int n, int& value);
  bool GetChar(const char* data, int n, char& value);
};
