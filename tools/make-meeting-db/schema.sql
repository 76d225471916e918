-- The local meeting database the application copies from its resources.
-- The readers rely on these positions: 0 meeting_id, 1 meeting_status,
-- 2 topic, 3 duration, 4 description, 10 start_now, 11 send_sms,
-- 12 zevriid_list, 13 timeInterval.
CREATE TABLE meetingList (
  meeting_id TEXT,
  meeting_status INTEGER DEFAULT 2,
  topic TEXT,
  duration TEXT,
  description TEXT,
  password TEXT,
  start_time TEXT,
  chairman_zevriid TEXT,
  timezone TEXT,
  created_at TEXT DEFAULT CURRENT_TIMESTAMP,
  start_now TEXT,
  send_sms TEXT,
  zevriid_list TEXT,
  timeInterval INTEGER
);
CREATE INDEX meetingList_meeting_id ON meetingList(meeting_id);
