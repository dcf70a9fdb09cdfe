CREATE TABLE IF NOT EXISTS app_config (
  id INTEGER PRIMARY KEY NOT NULL,
  manet_address INTEGER NOT NULL,
  network_interface_ip TEXT NOT NULL,
  telemetry_listen_port INTEGER NOT NULL,
  registrator_default_timeout INTEGER NOT NULL,
  registrator_firmware_updater_url TEXT NOT NULL,
  registrator_udp_port INTEGER NOT NULL,
  video_gate_port INTEGER NOT NULL,
  log_buffer_size_mb INTEGER NOT NULL,
  developer_mode_enabled INTEGER NOT NULL,
  debug_logs_enabled INTEGER NOT NULL,
  language_code TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS controls_mapping (
  id INTEGER PRIMARY KEY NOT NULL,
  key_thrust_up TEXT,
  key_thrust_down TEXT,
  key_yaw_left TEXT,
  key_yaw_right TEXT,
  key_roll_left TEXT,
  key_roll_right TEXT,
  key_pitch_forward TEXT,
  key_pitch_backward TEXT,
  gamepad_axis_yaw INTEGER,
  gamepad_axis_thrust INTEGER,
  gamepad_axis_roll INTEGER,
  gamepad_axis_pitch INTEGER,
  gamepad_axis_camera_pan INTEGER,
  gamepad_axis_camera_tilt INTEGER,
  gamepad_invert_yaw INTEGER,
  gamepad_invert_thrust INTEGER,
  gamepad_invert_roll INTEGER,
  gamepad_invert_pitch INTEGER,
  gamepad_invert_camera_pan INTEGER,
  gamepad_invert_camera_tilt INTEGER,
  gamepad_button_zoom_in INTEGER,
  gamepad_button_zoom_out INTEGER,
  gamepad_button_take_photo INTEGER,
  gamepad_button_camera_mode INTEGER,
  gamepad_button_camera_auto INTEGER,
  gamepad_button_manual_position INTEGER,
  gamepad_button_manual_altitude INTEGER,
  gamepad_button_manual_attitude INTEGER,
  camera_sensitivity REAL,
  virtual_gamepad_enabled INTEGER,
  onscreen_keyboard_enabled INTEGER,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS goto_config (
  id INTEGER PRIMARY KEY,
  safety_gap_meters REAL,
  default_wait_sec REAL,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS registered_drones (
  encryption_key TEXT NOT NULL,
  manet_address INTEGER PRIMARY KEY NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS goto_targets (
  manet_address INTEGER PRIMARY KEY NOT NULL,
  latitude REAL NOT NULL,
  longitude REAL NOT NULL,
  altitude REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS terrain_sectors (
  id TEXT PRIMARY KEY NOT NULL,
  south_lat REAL NOT NULL,
  north_lat REAL NOT NULL,
  west_lon REAL NOT NULL,
  east_lon REAL NOT NULL,
  zoom INTEGER NOT NULL,
  total_tiles INTEGER NOT NULL,
  downloaded_tiles INTEGER NOT NULL,
  map_total_tiles INTEGER,
  downloaded_map_tiles INTEGER,
  created_at TEXT NOT NULL
);
