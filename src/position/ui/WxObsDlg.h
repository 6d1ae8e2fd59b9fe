// A marine weather observation for one position fix: wind, cloud and
// visibility, waves, swell, pressure and temperatures, typed in metric or
// imperial units. OK stores the unit choices in [WxObs], converts imperial
// entries to metric and queues the observation as a "Track" robot command.
// The dialog is always built over a position record, which it shows.
#pragma once

#include "position/PosInfo.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// Declared with wxDECLARE_CLASS rather than the dynamic form, matching its only constructor, which
// needs a position record to bind m_Pos.
class CWxObsDlg : public wxDialog {
  wxDECLARE_CLASS(CWxObsDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  // The ID_STATIC_ values name the unit captions that OnUnit rewrites; ID_TEXTCTRL_FLEET to
  // ID_TEXTCTRL_COURSE are the read-only position fields, and the other text ids are the
  // observation fields.
  enum {
    ID_CWXOBSDLG = 10176,
    ID_TEXTCTRL_WIN_DIR = 10177,
    ID_TEXTCTRL_WIN_SPEED = 10178,
    ID_TEXTCTRL_WAVE_HEIGHT = 10179,
    ID_TEXTCTRL_WAVE_PERIOD = 10180,
    ID_TEXTCTRL_SWELL_DIR = 10181,
    ID_TEXTCTRL_SWELL_HEIGHT = 10182,
    ID_TEXTCTRL_SWELL_PERIOD = 10183,
    ID_RADIOBOX_PRES_UNIT = 10184,
    ID_RADIOBOX_TEMP_UNIT = 10185,
    ID_RADIOBOX_HEIGHT_UNIT = 10186,
    ID_TEXTCTRL_CLOUD_COVER = 10187,
    ID_TEXTCTRL_VISIBILITY = 10188,
    ID_TEXTCTRL_PRESSURE = 10189,
    ID_TEXTCTRL_PRESSURE_TREND = 10190,
    ID_TEXTCTRL_AIR_TEMP = 10191,
    ID_TEXTCTRL_SEA_TEMP = 10192,
    ID_TEXTCTRL_FLEET = 10193,
    ID_TEXTCTRL_DATE = 10194,
    ID_TEXTCTRL_POSITION = 10195,
    ID_TEXTCTRL_SPEED = 10196,
    ID_TEXTCTRL_COURSE = 10197,
    ID_STATIC_WAVE_UNIT = 10198,
    ID_STATIC_SWELL_UNIT = 10199,
    ID_STATIC_PRES_UNIT = 10200,
    ID_STATIC_PRES_TREND_UNIT = 10201,
    ID_STATIC_TEMP_UNIT = 10202,
    ID_STATIC_SST_UNIT = 10203,
  };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

  // pos is held by reference for the dialog's whole life and sent with the observation on OK; the
  // constructor also creates the window.
  CWxObsDlg(wxWindow* parent, CPosInfo& pos, wxWindowID id = ID_CWXOBSDLG,
            const wxString& caption = _("Weather Observation"), const wxPoint& position = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, long style = kStyle);
  // Builds the window and its controls; the constructor already calls it once.
  bool Create(wxWindow* parent, wxWindowID id = ID_CWXOBSDLG, const wxString& caption = _("Weather Observation"),
              const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  // Sets the three unit codes to 0, the metric choices.
  void Init();
  void CreateControls();

  // Loads the position, fleet name and stored unit choices into the controls, then sets the
  // captions.
  void OnInitDialog(wxInitDialogEvent& event);
  // Bound to all three unit radio boxes; it reads the choices and rewrites the six unit captions.
  void OnUnit(wxCommandEvent& event);
  // Converts, queues and stores; the dialog closes only when queuing succeeds.
  void OnOKClick(wxCommandEvent& event);

  // A value that is empty or holds a blank is missing (sent as "-999").
  static bool isEmpty(const wxString& text);
  // Fahrenheit to Celsius, feet to metres, inches of mercury to millibars; a
  // missing value stays as it is. Numbers are read and written in the C locale.
  static wxString toC(const wxString& text);
  // For example "10" becomes "3.048", and "" stays "".
  static wxString toM(const wxString& text);
  // For example "29.92" becomes "1013.21", six significant digits being kept.
  static wxString toMb(const wxString& text);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // The fleet, date, position, speed and course values are display text for read-only fields,
  // filled in OnInitDialog.
  wxString GetFleet() const { return m_Fleet; }
  void SetFleet(wxString v) { m_Fleet = v; }
  wxString GetDate() const { return m_Date; }
  void SetDate(wxString v) { m_Date = v; }
  wxString GetPosition() const { return m_Position; }
  void SetPosition(wxString v) { m_Position = v; }
  wxString GetSpeed() const { return m_Speed; }
  void SetSpeed(wxString v) { m_Speed = v; }
  wxString GetCourse() const { return m_Course; }
  void SetCourse(wxString v) { m_Course = v; }
  // Observation values are kept as typed text; after OK the imperial ones hold their metric
  // conversion.
  wxString GetWinDir() const { return m_WinDir; }
  void SetWinDir(wxString v) { m_WinDir = v; }
  wxString GetWinSpeed() const { return m_WinSpeed; }
  void SetWinSpeed(wxString v) { m_WinSpeed = v; }
  wxString GetCloudCover() const { return m_CloudCover; }
  void SetCloudCover(wxString v) { m_CloudCover = v; }
  wxString GetVisibility() const { return m_Visibility; }
  void SetVisibility(wxString v) { m_Visibility = v; }
  wxString GetWaveHeight() const { return m_WaveHeight; }
  void SetWaveHeight(wxString v) { m_WaveHeight = v; }
  wxString GetWavePeriod() const { return m_WavePeriod; }
  void SetWavePeriod(wxString v) { m_WavePeriod = v; }
  wxString GetSwellDir() const { return m_SwellDir; }
  void SetSwellDir(wxString v) { m_SwellDir = v; }
  wxString GetSwellHeight() const { return m_SwellHeight; }
  void SetSwellHeight(wxString v) { m_SwellHeight = v; }
  wxString GetSwellPeriod() const { return m_SwellPeriod; }
  void SetSwellPeriod(wxString v) { m_SwellPeriod = v; }
  wxString GetPressure() const { return m_Pressure; }
  void SetPressure(wxString v) { m_Pressure = v; }
  wxString GetPressureTrend() const { return m_PressureTrend; }
  void SetPressureTrend(wxString v) { m_PressureTrend = v; }
  wxString GetAirTemp() const { return m_AirTemp; }
  void SetAirTemp(wxString v) { m_AirTemp = v; }
  wxString GetSeaTemp() const { return m_SeaTemp; }
  void SetSeaTemp(wxString v) { m_SeaTemp = v; }
  // Unit codes: 0 for the metric choice, 1 for the imperial one, as stored in [WxObs].
  int GetBDegF() const { return m_bDegF; }
  void SetBDegF(int v) { m_bDegF = v; }
  int GetBHeightFt() const { return m_bHeightFt; }
  void SetBHeightFt(int v) { m_bHeightFt = v; }
  int GetBPresInch() const { return m_bPresInch; }
  void SetBPresInch(int v) { m_bPresInch = v; }
  // Caption text for the unit labels, such as "Air(F)" or "Pressure(mb)", built by OnUnit.
  wxString GetTempUnit() const { return m_TempUnit; }
  void SetTempUnit(wxString v) { m_TempUnit = v; }
  wxString GetSstUnit() const { return m_SstUnit; }
  void SetSstUnit(wxString v) { m_SstUnit = v; }
  wxString GetWaveUnit() const { return m_WaveUnit; }
  void SetWaveUnit(wxString v) { m_WaveUnit = v; }
  wxString GetSwellUnit() const { return m_SwellUnit; }
  void SetSwellUnit(wxString v) { m_SwellUnit = v; }
  wxString GetPresUnit() const { return m_PresUnit; }
  void SetPresUnit(wxString v) { m_PresUnit = v; }
  wxString GetPresTrendUnit() const { return m_PresTrendUnit; }
  void SetPresTrendUnit(wxString v) { m_PresTrendUnit = v; }

 private:
  CPosInfo& m_Pos;  // the fix observed at; the caller owns it
  // Bound by validators created in CreateControls; each Transfer call moves all of them at once.
  wxString m_Fleet, m_Date, m_Position, m_Speed, m_Course;
  wxString m_WinDir, m_WinSpeed, m_CloudCover, m_Visibility, m_WaveHeight, m_WavePeriod, m_SwellDir, m_SwellHeight,
      m_SwellPeriod, m_Pressure, m_PressureTrend, m_AirTemp, m_SeaTemp;
  // int rather than bool because wxGenericValidator binds a radio box to an int selection index.
  int m_bDegF, m_bHeightFt, m_bPresInch;
  wxString m_TempUnit, m_SstUnit, m_WaveUnit, m_SwellUnit, m_PresUnit, m_PresTrendUnit;
};
